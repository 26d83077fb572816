// meter-assistant --scan, run as a user runs it: no display, no data folder,
// one JSON object per meter found on standard output.
#include "fakebus.h"
#include "profiles/meterprofile.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Outcome {
    int exitCode = -1;
    QList<QByteArray> lines;
    QByteArray errors;
};

// Generous: the machine may be loaded, and a slow reply must not read as silence.
const QStringList kSlowTurnaround{QStringLiteral("--turnaround"), QStringLiteral("150")};

// Runs the program with a home and data folder of its own, and neither a
// display nor a platform plugin named.
Outcome RunScan(const QTemporaryDir &home, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/share"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(METER_ASSISTANT_PATH), arguments);
    Outcome outcome;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            outcome.lines.append(line);
    }
    outcome.errors = process.readAllStandardError();
    return outcome;
}

} // namespace

class TestScanCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void metersFound();
    void gateway();
    void badArguments_data();
    void badArguments();
};

// Each meter on the line is one line of JSON with its port, address, baud
// rate, profile and probe value; nothing is written to a data folder.
void TestScanCommand::metersFound()
{
    const std::optional<MeterProfile> sdm120 = ProfileRegistry::GetInstance()->Find(QStringLiteral("sdm120"));
    QVERIFY(sdm120);
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(4);
    first.SetVoltage(219.0);
    first.SetRequiredBaudRate(9600);
    second.SetProfile(*sdm120);
    second.SetAddress(9);
    second.SetVoltage(241.5);
    second.SetRequiredBaudRate(19200);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.OpenPty());
    QTemporaryDir home;
    QVERIFY(home.isValid());

    const Outcome outcome =
        RunScan(home, QStringList{QStringLiteral("--scan"), bus.PortPath(), QStringLiteral("--baud"),
                                  QStringLiteral("9600,19200"), QStringLiteral("--addresses"), QStringLiteral("1-12"),
                                  QStringLiteral("--profiles"), QStringLiteral("default,sdm120")} +
                          kSlowTurnaround);
    QVERIFY2(outcome.exitCode == 0, outcome.errors.constData());
    QCOMPARE(outcome.lines.size(), 2);
    struct Expected {
        int address;
        int baud;
        const char *profile;
        double probe;
    };
    const Expected expected[] = {{4, 9600, "default", 219.0}, {9, 19200, "sdm120", 241.5}};
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(outcome.lines[i], &error);
        QVERIFY2(document.isObject(), outcome.lines[i].constData());
        const QJsonObject meter = document.object();
        QCOMPARE(meter.value(QStringLiteral("port")).toString(), bus.PortPath());
        QCOMPARE(meter.value(QStringLiteral("address")).toInt(), expected[i].address);
        QCOMPARE(meter.value(QStringLiteral("baud")).toInt(), expected[i].baud);
        QCOMPARE(meter.value(QStringLiteral("profile")).toString(), QString::fromLatin1(expected[i].profile));
        QCOMPARE(meter.value(QStringLiteral("probe")).toDouble(), expected[i].probe);
    }
    QVERIFY(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// host:port scans a gateway; its baud rate is the gateway's business.
void TestScanCommand::gateway()
{
    FakeMeter meter;
    meter.SetAddress(6);
    meter.SetVoltage(230.0);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    QTemporaryDir home;
    const Outcome outcome = RunScan(
        home, QStringList{QStringLiteral("--scan"), QStringLiteral("127.0.0.1:%1").arg(meter.TcpPort()),
                          QStringLiteral("--framing"), QStringLiteral("tcp"), QStringLiteral("--addresses"),
                          QStringLiteral("5-7")} +
                  kSlowTurnaround);
    QVERIFY2(outcome.exitCode == 0, outcome.errors.constData());
    QCOMPARE(outcome.lines.size(), 1);
    const QJsonObject found = QJsonDocument::fromJson(outcome.lines[0]).object();
    QCOMPARE(found.value(QStringLiteral("port")).toString(), QStringLiteral("127.0.0.1:%1").arg(meter.TcpPort()));
    QCOMPARE(found.value(QStringLiteral("address")).toInt(), 6);
    QVERIFY(found.value(QStringLiteral("baud")).isNull());
    QCOMPARE(found.value(QStringLiteral("probe")).toDouble(), 230.0);
}

void TestScanCommand::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString port = QStringLiteral("/dev/null");
    QTest::newRow("no port") << QStringList{"--scan"};
    QTest::newRow("baud not a number") << QStringList{"--scan", port, "--baud", "fast"};
    QTest::newRow("baud unknown") << QStringList{"--scan", port, "--baud", "9600,12345"};
    QTest::newRow("baud list empty item") << QStringList{"--scan", port, "--baud", "9600,"};
    QTest::newRow("addresses beyond 247") << QStringList{"--scan", port, "--addresses", "1-300"};
    QTest::newRow("addresses reversed") << QStringList{"--scan", port, "--addresses", "20-10"};
    QTest::newRow("addresses not a range") << QStringList{"--scan", port, "--addresses", "all"};
    QTest::newRow("unknown profile") << QStringList{"--scan", port, "--profiles", "default,nothing-such"};
    QTest::newRow("empty profile") << QStringList{"--scan", port, "--profiles", ","};
    QTest::newRow("unknown option") << QStringList{"--scan", port, "--speed", "9600"};
    QTest::newRow("stray argument") << QStringList{"--scan", port, "extra"};
    QTest::newRow("baud on a gateway") << QStringList{"--scan", "127.0.0.1:502", "--baud", "9600"};
    QTest::newRow("framing on a serial port") << QStringList{"--scan", port, "--framing", "tcp"};
    QTest::newRow("framing unknown") << QStringList{"--scan", "127.0.0.1:502", "--framing", "ascii"};
    QTest::newRow("TCP port out of range") << QStringList{"--scan", "127.0.0.1:70000"};
    QTest::newRow("turnaround negative") << QStringList{"--scan", port, "--turnaround", "-5"};
}

// A bad argument exits 2 with a message, before any port is touched.
void TestScanCommand::badArguments()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir home;
    const Outcome outcome = RunScan(home, arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY(outcome.lines.isEmpty());
    QVERIFY(outcome.errors.startsWith("meter-assistant: "));
    QVERIFY(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestScanCommand)
#include "test_scancommand.moc"
