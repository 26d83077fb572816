// The publisher over TLS to real Mosquitto brokers whose certificates are made
// here with openssl, signed by a CA of the test's own: trusted through the
// CA file of the settings, or, without one, through the system's store
// (OpenSSL's default paths, pointed at the test's CA by SSL_CERT_FILE); with
// neither, the broker is not trusted and no connection is made. Settings that
// do not match the broker (TLS to a plain listener, plain to a TLS one, a
// certificate of an unknown CA or of another host, a CA file that holds no
// certificate) are named in the status while the publisher keeps retrying.
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "support/fakemeterset.h"
#include "support/testdatadir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>

namespace {

constexpr int kWaitMs = 30000;

bool Run(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), openssl.readAll().constData());
        return false;
    }
    return true;
}

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// <name>.pem and <name>.key, a self-signed CA.
bool MakeCa(const QString &folder, const QString &name)
{
    return Run(folder, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                        "-days", "2", "-subj", "/CN=" + name});
}

// <name>.pem and <name>.key, a broker's certificate for altNames signed by ca.pem.
bool MakeServerCertificate(const QString &folder, const QString &name, const QString &altNames)
{
    const QString extensions = name + QStringLiteral(".ext");
    return WriteFile(folder + QLatin1Char('/') + extensions,
                     QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n").arg(altNames).toUtf8()) &&
           Run(folder, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                        "/CN=" + name}) &&
           Run(folder, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", name + ".pem", "-days", "2", "-extfile", extensions});
}

// In folder: ca.pem, the test's CA; server.pem for 127.0.0.1; elsewhere.pem,
// signed by the same CA for another host only; stranger.pem, a CA that signed
// none of them; broken.pem, a CA file with no certificate in it.
bool MakeCertificates(const QString &folder)
{
    return MakeCa(folder, QStringLiteral("ca")) && MakeCa(folder, QStringLiteral("stranger")) &&
           MakeServerCertificate(folder, QStringLiteral("server"), QStringLiteral("IP:127.0.0.1,DNS:localhost")) &&
           MakeServerCertificate(folder, QStringLiteral("elsewhere"), QStringLiteral("DNS:broker.invalid")) &&
           WriteFile(folder + QStringLiteral("/broken.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
}

} // namespace

class TestMqttTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectsOrNamesTheFailure_data();
    void connectsOrNamesTheFailure();

private:
    // A broker in a folder of its own; certificate empty for a plain listener.
    bool StartBroker(const QString &kind, const QString &certificate);
    [[nodiscard]] QString LogText() const { return FlushedLogText(m_dataDir.Path()); }

    TestDataDir m_dataDir;
    QTemporaryDir m_folder;
    std::map<QString, std::unique_ptr<MosquittoBroker>> m_brokers;
};

void TestMqttTls::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(m_folder.isValid());
    QVERIFY(InitLogger(m_dataDir.Path()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    QVERIFY(MakeCertificates(m_folder.path()));
    QVERIFY(StartBroker(QStringLiteral("TLS"), QStringLiteral("server")));
    QVERIFY(StartBroker(QStringLiteral("TLS, another host's certificate"), QStringLiteral("elsewhere")));
    QVERIFY(StartBroker(QStringLiteral("plain"), QString()));
}

bool TestMqttTls::StartBroker(const QString &kind, const QString &certificate)
{
    const QString folder = m_folder.path() + QStringLiteral("/broker-%1").arg(m_brokers.size());
    if (!QDir().mkpath(folder))
        return false;
    auto broker = std::make_unique<MosquittoBroker>(folder);
    if (!certificate.isEmpty())
        broker->SetTls(m_folder.filePath(certificate + QStringLiteral(".pem")),
                       m_folder.filePath(certificate + QStringLiteral(".key")));
    const bool started = broker->Start();
    if (!started)
        qWarning("%s broker: %s", qPrintable(kind), qPrintable(broker->LogText()));
    m_brokers[kind] = std::move(broker);
    return started;
}

void TestMqttTls::connectsOrNamesTheFailure_data()
{
    QTest::addColumn<QString>("broker");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("caFile");     // in the test's folder; empty for none
    QTest::addColumn<bool>("systemTrusts");  // the default store holds the test's CA
    QTest::addColumn<MqttStatus>("status");
    QTest::addColumn<QString>("logged");     // what the failure's one log line says
    const QString tls = QStringLiteral("TLS");
    QTest::newRow("CA file") << tls << true << "ca.pem" << false << MqttStatus::Connected << "";
    QTest::newRow("no CA file, the system's store") << tls << true << "" << true << MqttStatus::Connected << "";
    QTest::newRow("plain to a plain broker") << "plain" << false << "" << false << MqttStatus::Connected << "";
    QTest::newRow("no CA file, not trusted")
        << tls << true << "" << false << MqttStatus::TlsCertificateUntrusted << "certificate is not trusted";
    QTest::newRow("CA file of another CA")
        << tls << true << "stranger.pem" << false << MqttStatus::TlsCertificateUntrusted << "certificate is not trusted";
    QTest::newRow("certificate of another host") << "TLS, another host's certificate" << true << "ca.pem" << false
                                                 << MqttStatus::TlsHostMismatch << "not made out to this host";
    QTest::newRow("TLS to a broker without TLS")
        << "plain" << true << "ca.pem" << false << MqttStatus::TlsHandshakeFailed << "TLS handshake failed";
    QTest::newRow("no TLS to a broker with TLS only")
        << tls << false << "" << false << MqttStatus::ClosedWithoutTls << "closed the connection (does it require TLS?)";
    QTest::newRow("CA file without a certificate")
        << tls << true << "broken.pem" << false << MqttStatus::TlsCaFileUnusable << "CA file cannot be used";
}

void TestMqttTls::connectsOrNamesTheFailure()
{
    QFETCH(QString, broker);
    QFETCH(bool, tls);
    QFETCH(QString, caFile);
    QFETCH(bool, systemTrusts);
    QFETCH(MqttStatus, status);
    QFETCH(QString, logged);
    MosquittoBroker &server = *m_brokers.at(broker);
    const QString ca = m_folder.filePath(QStringLiteral("ca.pem"));
    // An empty store where the system's should not know the CA.
    const QString empty = m_folder.filePath(QStringLiteral("none.pem"));
    QVERIFY(WriteFile(empty, QByteArray()));
    qputenv("SSL_CERT_FILE", QFile::encodeName(systemTrusts ? ca : empty));
    qputenv("SSL_CERT_DIR", QFile::encodeName(m_folder.filePath(QStringLiteral("nocerts"))));

    MqttPublisherOptions options;
    options.server.enabled = true;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = server.Port();
    options.server.tls = tls;
    options.server.caFile = caFile.isEmpty() ? QString() : m_folder.filePath(caFile);
    options.clientId = QStringLiteral("tls-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    options.firstRetryMs = 200;
    options.maxRetryMs = 800;
    const int logStart = LogText().size();
    // What the broker logs of each connection: accepted, or failed in its TLS handshake.
    const auto connections = [&server] {
        const QString log = server.LogText();
        return log.count(QStringLiteral("New connection from")) + log.count(QStringLiteral("Client connection from"));
    };
    const int connectionsBefore = connections();

    MqttPublisher publisher(options);
    QSignalSpy changes(&publisher, &MqttPublisher::StatusChanged);
    QVERIFY(publisher.Start());
    QVERIFY2(QTest::qWaitFor([&] { return publisher.Status() == status; }, kWaitMs),
             qPrintable(QStringLiteral("status %1").arg(static_cast<int>(publisher.Status()))));
    if (status == MqttStatus::Connected) {
        QVERIFY(QTest::qWaitFor([&] { return server.LogText().contains(options.clientId); }, kWaitMs));
        publisher.Stop(5000);
        return;
    }

    // Tried again with back-off; a CA file that cannot be read stops each
    // attempt before it reaches the broker, so there a few back-offs pass.
    if (status == MqttStatus::TlsCaFileUnusable)
        QTest::qWait(2000);
    else
        QVERIFY2(QTest::qWaitFor([&] { return connections() - connectionsBefore >= 3; }, kWaitMs),
                 qPrintable(server.LogText()));
    QCOMPARE(publisher.Status(), status);
    QList<MqttStatus> seen;
    for (const QList<QVariant> &change : qAsConst(changes))
        seen << change.at(0).value<MqttStatus>();
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // Never back to "connecting" between the attempts.
    QCOMPARE(seen, (QList<MqttStatus>{MqttStatus::Connecting, status}));
    QVERIFY(!server.LogText().contains(options.clientId));

    // Named once in the log, not per retry.
    const QString cannotConnect = QStringLiteral("mqtt: cannot connect to 127.0.0.1:%1").arg(server.Port());
    QStringList lines;
    for (const QString &line : LogText().mid(logStart).split(QLatin1Char('\n'))) {
        if (line.contains(cannotConnect))
            lines << line;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
    publisher.Stop(5000);
}

QTEST_GUILESS_MAIN(TestMqttTls)
#include "test_mqtttls.moc"
