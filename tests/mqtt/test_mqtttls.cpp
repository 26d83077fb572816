// The publisher over TLS to a real Mosquitto broker whose certificate is made
// here with openssl, signed by a CA of the test's own: trusted through the
// CA file of the settings, or, without one, through the system's store
// (OpenSSL's default paths, pointed at the test's CA by SSL_CERT_FILE); with
// neither, the broker is not trusted and no connection is made.
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "support/testdatadir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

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

// ca.pem and the broker's server.pem/server.key for 127.0.0.1, in folder.
bool MakeCertificates(const QString &folder)
{
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n") < 0)
        return false;
    extensions.close();
    return Run(folder, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                        "2", "-subj", "/CN=Meter Test CA"}) &&
           Run(folder, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                        "/CN=127.0.0.1"}) &&
           Run(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

} // namespace

class TestMqttTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connects_data();
    void connects();

private:
    TestDataDir m_dataDir;
    QTemporaryDir m_folder;
    std::unique_ptr<MosquittoBroker> m_broker;
};

void TestMqttTls::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(m_folder.isValid());
    QVERIFY(InitLogger(m_dataDir.Path()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    QVERIFY(MakeCertificates(m_folder.path()));
    m_broker = std::make_unique<MosquittoBroker>(m_folder.path());
    m_broker->SetTls(m_folder.path() + QStringLiteral("/server.pem"), m_folder.path() + QStringLiteral("/server.key"));
    QVERIFY2(m_broker->Start(), qPrintable(m_broker->LogText()));
}

void TestMqttTls::connects_data()
{
    QTest::addColumn<bool>("caFile");        // the settings name the test's CA
    QTest::addColumn<bool>("systemTrusts");  // the default store holds it
    QTest::addColumn<bool>("connected");
    QTest::newRow("CA file") << true << false << true;
    QTest::newRow("no CA file, the system's store") << false << true << true;
    QTest::newRow("no CA file, not trusted") << false << false << false;
}

void TestMqttTls::connects()
{
    QFETCH(bool, caFile);
    QFETCH(bool, systemTrusts);
    QFETCH(bool, connected);
    const QString ca = m_folder.path() + QStringLiteral("/ca.pem");
    // An empty store where the system's should not know the CA.
    const QString empty = m_folder.path() + QStringLiteral("/none.pem");
    QFile(empty).open(QIODevice::WriteOnly);
    qputenv("SSL_CERT_FILE", QFile::encodeName(systemTrusts ? ca : empty));
    qputenv("SSL_CERT_DIR", QFile::encodeName(m_folder.path() + QStringLiteral("/nocerts")));

    MqttPublisherOptions options;
    options.server.enabled = true;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = m_broker->Port();
    options.server.tls = true;
    options.server.caFile = caFile ? ca : QString();
    options.clientId = QStringLiteral("tls-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    options.firstRetryMs = 200;
    MqttPublisher publisher(options);
    QVERIFY(publisher.Start());
    if (connected) {
        QVERIFY(QTest::qWaitFor([&] { return publisher.Status() == MqttStatus::Connected; }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return m_broker->LogText().contains(options.clientId); }, 30000));
    } else {
        // The handshake fails: the broker sees a client that never logs in.
        QVERIFY(QTest::qWaitFor([&] { return m_broker->LogText().contains(QStringLiteral("OpenSSL Error")); }, 30000));
        QVERIFY(publisher.Status() != MqttStatus::Connected);
        QVERIFY(!m_broker->LogText().contains(options.clientId));
    }
    publisher.Stop(5000);
}

QTEST_GUILESS_MAIN(TestMqttTls)
#include "test_mqtttls.moc"
