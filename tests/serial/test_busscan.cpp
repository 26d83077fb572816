// The bus scan against fake meters on one line: a pseudo-terminal, or a
// loopback gateway in both framings.
#include "profiles/meterprofile.h"
#include "serial/busscan.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"

#include "fakebus.h"

#include <QSerialPort>
#include <QtTest>

#include <vector>

namespace {

// Generous: the machine may be loaded, and a slow reply must not read as silence.
constexpr int kTestTurnaroundMs = 150;
constexpr int kScanBoundMs = 60000;

// One scan, its findings and its end.
struct ScanRun {
    BusScan scan;
    std::vector<BusScanFinding> found;
    int progress = 0;
    bool finished = false;
    bool stopped = false;
    QString error;

    ScanRun()
    {
        QObject::connect(&scan, &BusScan::Found, [this](const BusScanFinding &f) { found.push_back(f); });
        QObject::connect(&scan, &BusScan::Progress, [this](int, int, int) { ++progress; });
        QObject::connect(&scan, &BusScan::Finished, [this](bool s, const QString &e) {
            finished = true;
            stopped = s;
            error = e;
        });
    }
    bool Wait(int boundMs = kScanBoundMs)
    {
        return QTest::qWaitFor([this] { return finished; }, boundMs);
    }
};

BusScanSettings SerialScan(const QString &path, int first, int last)
{
    BusScanSettings settings;
    settings.line.device = path;
    settings.firstAddress = first;
    settings.lastAddress = last;
    settings.turnaroundMs = kTestTurnaroundMs;
    return settings;
}

BusScanSettings GatewayScan(quint16 port, LineKind kind, int first, int last)
{
    BusScanSettings settings = SerialScan(QStringLiteral("127.0.0.1"), first, last);
    settings.line.kind = kind;
    settings.line.tcpPort = port;
    return settings;
}

} // namespace

Q_DECLARE_METATYPE(LineKind)
Q_DECLARE_METATYPE(BusScanSettings)

class TestBusScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void replyTimeout_data();
    void replyTimeout();
    void findsMeters_data();
    void findsMeters();
    void eachProbeFindsItsMeter_data();
    void eachProbeFindsItsMeter();
    void emptyBus_data();
    void emptyBus();
    void stopEndsAtOnce();
    void polledLineRefused();
    void refusedSettings_data();
    void refusedSettings();
    void lineThatCannotOpen();

private:
    MeterFixture m_fixture;
};

void TestBusScan::initTestCase()
{
    QVERIFY(m_fixture.Start());
    // A user's profile without a probe, which a scan can't try.
    const QString folder = m_fixture.DataDir() + QStringLiteral("/scanprofiles");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/noprobe.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"id": "noprobe", "name": "No probe", "source": "test", "function": 3,
                  "values": {"voltage": {"register": 0, "type": "u16", "scale": 0.1}}})");
    file.close();
    ProfileRegistry::GetInstance()->Load(folder);
    QVERIFY(ProfileRegistry::GetInstance()->Find(QStringLiteral("noprobe")));
}

void TestBusScan::cleanup()
{
    m_fixture.Reset();
}

void TestBusScan::replyTimeout_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<int>("timeoutMs");
    // 8 + 9 bytes at 10 bits: 17.7 ms at 9600, rounded up.
    QTest::newRow("9600, 2 registers") << 9600 << ReadReplyBytes(2) << 25 << 18 + 25;
    QTest::newRow("9600, 1 register") << 9600 << ReadReplyBytes(1) << 25 << 16 + 25;
    QTest::newRow("2400, 2 registers") << 2400 << ReadReplyBytes(2) << 25 << 71 + 25;
    QTest::newRow("38400, exact ms") << 38400 << 88 << 0 << 25;
}

void TestBusScan::replyTimeout()
{
    QFETCH(int, baudRate);
    QFETCH(int, replyBytes);
    QFETCH(int, turnaroundMs);
    QFETCH(int, timeoutMs);
    QCOMPARE(ScanReplyTimeoutMs(baudRate, 8, replyBytes, turnaroundMs), timeoutMs);
}

void TestBusScan::findsMeters_data()
{
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<bool>("thorough");
    QTest::newRow("serial") << LineKind::Serial << false;
    QTest::newRow("serial, thorough") << LineKind::Serial << true;
    QTest::newRow("RTU over TCP") << LineKind::RtuOverTcp << false;
    QTest::newRow("Modbus TCP") << LineKind::ModbusTcp << false;
}

// Two meters of different profiles at different addresses (on a serial line
// at different baud rates) are found, each once, with its probe value. The
// sdm120 stays silent to the default meter's read function.
void TestBusScan::findsMeters()
{
    QFETCH(LineKind, kind);
    QFETCH(bool, thorough);
    const std::optional<MeterProfile> sdm120 = ProfileRegistry::GetInstance()->Find(QStringLiteral("sdm120"));
    QVERIFY(sdm120);
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(3);
    first.SetVoltage(221.5);
    second.SetProfile(*sdm120);
    second.SetAddress(11);
    second.SetVoltage(238.5);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    BusScanSettings settings;
    const bool serial = kind == LineKind::Serial;
    if (serial) {
        first.SetRequiredBaudRate(9600);
        second.SetRequiredBaudRate(19200);
        QVERIFY(bus.OpenPty());
        settings = SerialScan(bus.PortPath(), 1, 14);
        settings.baudRates = {9600, 19200};
    } else {
        QVERIFY(bus.ListenTcp(0, kind == LineKind::ModbusTcp ? FakeMeterFraming::ModbusTcp : FakeMeterFraming::Rtu));
        settings = GatewayScan(bus.TcpPort(), kind, 1, 14);
    }
    settings.thorough = thorough;

    ScanRun run;
    QString error;
    QVERIFY2(run.scan.Start(settings, error), qPrintable(error));
    QVERIFY(run.Wait());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(!run.stopped);
    // Address 3, found at 9600, is not tried again at 19200.
    QCOMPARE(run.progress, serial ? 27 : 14);
    QCOMPARE(int(run.found.size()), 2);
    const BusScanFinding &defaultMeter = run.found[0];
    const BusScanFinding &sdmMeter = run.found[1];
    QCOMPARE(defaultMeter.endpoint.address, 3);
    QCOMPARE(defaultMeter.endpoint.profile, QStringLiteral("default"));
    QCOMPARE(defaultMeter.probe, 221.5);
    QCOMPARE(sdmMeter.endpoint.address, 11);
    QCOMPARE(sdmMeter.endpoint.profile, QStringLiteral("sdm120"));
    QCOMPARE(sdmMeter.probe, 238.5);
    if (serial) {
        QCOMPARE(defaultMeter.endpoint.baudRate, 9600);
        QCOMPARE(sdmMeter.endpoint.baudRate, 19200);
    }
    for (const BusScanFinding &finding : run.found) {
        QCOMPARE(finding.endpoint.kind, kind);
        QCOMPARE(finding.endpoint.LineName(), settings.line.LineName());
    }
}

void TestBusScan::eachProbeFindsItsMeter_data()
{
    QTest::addColumn<QString>("profile");
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All()) {
        if (profile.probe)
            QTest::newRow(qPrintable(profile.id)) << profile.id;
    }
}

// A meter playing each profile that has a probe is found by that probe, at
// its address alone, with its voltage as the probe value.
void TestBusScan::eachProbeFindsItsMeter()
{
    QFETCH(QString, profile);
    const std::optional<MeterProfile> model = ProfileRegistry::GetInstance()->Find(profile);
    QVERIFY(model);
    QCOMPARE(model->probe->quantity, ProfileQuantity::Voltage);
    FakeMeter meter;
    meter.SetProfile(*model);
    meter.SetAddress(5);
    meter.SetVoltage(229.5);
    FakeBus bus;
    bus.Attach(meter);
    QVERIFY(bus.OpenPty());
    BusScanSettings settings = SerialScan(bus.PortPath(), 4, 6);
    settings.profiles = QStringList{profile};
    ScanRun run;
    QString error;
    QVERIFY2(run.scan.Start(settings, error), qPrintable(error));
    QVERIFY(run.Wait());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(int(run.found.size()), 1);
    QCOMPARE(run.found[0].endpoint.address, 5);
    QCOMPARE(run.found[0].endpoint.profile, profile);
    QCOMPARE(run.found[0].probe, 229.5);
}

void TestBusScan::emptyBus_data()
{
    QTest::addColumn<bool>("thorough");
    QTest::newRow("silent addresses passed over") << false;
    QTest::newRow("thorough") << true;
}

// Nothing answers: the scan runs through every address and ends with nothing found.
void TestBusScan::emptyBus()
{
    QFETCH(bool, thorough);
    FakeBus bus;
    QVERIFY(bus.OpenPty());
    BusScanSettings settings = SerialScan(bus.PortPath(), 1, 6);
    settings.baudRates = {9600, 19200};
    settings.thorough = thorough;
    ScanRun run;
    QString error;
    QVERIFY2(run.scan.Start(settings, error), qPrintable(error));
    QCOMPARE(run.scan.Steps(), 12);
    QVERIFY(run.Wait());
    QVERIFY(run.error.isEmpty());
    QVERIFY(!run.stopped);
    QCOMPARE(run.progress, 12);
    QVERIFY(run.found.empty());
    QVERIFY(!run.scan.IsRunning());
}

// Stop ends a long scan at once and frees the port.
void TestBusScan::stopEndsAtOnce()
{
    FakeBus bus;
    QVERIFY(bus.OpenPty());
    BusScanSettings settings = SerialScan(bus.PortPath(), 1, 247);
    settings.baudRates = {2400, 4800, 9600, 19200, 38400};
    settings.thorough = true;
    ScanRun run;
    QString error;
    QVERIFY(run.scan.Start(settings, error));
    QTRY_VERIFY_WITH_TIMEOUT(run.progress >= 2, 10000);
    run.scan.Stop();
    // Far less than the hours the whole scan would take.
    QVERIFY(run.Wait(5000));
    QVERIFY(run.stopped);
    QVERIFY(run.error.isEmpty());
    QVERIFY(run.progress < 20);
    QSerialPort port(bus.PortPath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
}

// A line the program polls is not scanned, serial or gateway.
void TestBusScan::polledLineRefused()
{
    FakeMeter meter;
    FakeBus bus;
    bus.Attach(meter);
    QVERIFY(bus.OpenPty());
    QVERIFY(bus.ListenTcp(0, FakeMeterFraming::Rtu));
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenMeter(SerialEndpoint(bus.PortPath(), 9600, 2), QStringLiteral("polled")));
    m_fixture.Forget(bus.PortPath());
    MeterEndpoint gateway;
    gateway.kind = LineKind::RtuOverTcp;
    gateway.device = QStringLiteral("127.0.0.1");
    gateway.tcpPort = bus.TcpPort();
    gateway.address = 9;
    QVERIFY(ports->OpenMeter(gateway, QStringLiteral("gateway")));
    m_fixture.Forget(gateway.MeterName());
    const int before = meter.RequestsReceived();

    for (const BusScanSettings &settings :
         {SerialScan(bus.PortPath(), 1, 5), GatewayScan(bus.TcpPort(), LineKind::ModbusTcp, 1, 5)}) {
        ScanRun run;
        QString error;
        QVERIFY(!run.scan.Start(settings, error));
        QVERIFY2(error.contains(settings.line.LineName()), qPrintable(error));
        QVERIFY(!run.scan.IsRunning());
    }
    QTest::qWait(300);
    QCOMPARE(meter.RequestsReceived(), before);

    // Once no meter of the program is on it, the line may be scanned.
    QVERIFY(ports->ClosePort(bus.PortPath()));
    ScanRun run;
    QString error;
    QVERIFY2(run.scan.Start(SerialScan(bus.PortPath(), 1, 3), error), qPrintable(error));
    QVERIFY(run.Wait());
    QCOMPARE(int(run.found.size()), 1);
    QCOMPARE(run.found[0].endpoint.address, 2);
}

void TestBusScan::refusedSettings_data()
{
    QTest::addColumn<BusScanSettings>("settings");
    BusScanSettings noBaud = SerialScan(QStringLiteral("/dev/null"), 1, 247);
    noBaud.baudRates.clear();
    BusScanSettings badBaud = noBaud;
    badBaud.baudRates = {9600, 0};
    BusScanSettings unknownProfile = SerialScan(QStringLiteral("/dev/null"), 1, 247);
    unknownProfile.profiles = QStringList{QStringLiteral("default"), QStringLiteral("no-such-meter")};
    BusScanSettings noProbe = unknownProfile;
    noProbe.profiles = QStringList{QStringLiteral("noprobe")};
    BusScanSettings noTcpPort = GatewayScan(0, LineKind::RtuOverTcp, 1, 247);
    QTest::newRow("no baud rate") << noBaud;
    QTest::newRow("baud rate 0") << badBaud;
    QTest::newRow("address 0") << SerialScan(QStringLiteral("/dev/null"), 0, 10);
    QTest::newRow("address 248") << SerialScan(QStringLiteral("/dev/null"), 1, 248);
    QTest::newRow("range reversed") << SerialScan(QStringLiteral("/dev/null"), 20, 10);
    QTest::newRow("unknown profile") << unknownProfile;
    QTest::newRow("profile without a probe") << noProbe;
    QTest::newRow("no port") << SerialScan(QString(), 1, 247);
    QTest::newRow("gateway without TCP port") << noTcpPort;
}

// Settings that can't make a scan are refused with a reason, and nothing starts.
void TestBusScan::refusedSettings()
{
    QFETCH(BusScanSettings, settings);
    ScanRun run;
    QString error;
    QVERIFY(!run.scan.Start(settings, error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!run.scan.IsRunning());
    QTest::qWait(50);
    QVERIFY(!run.finished);
}

// A port that is not there ends the scan with the system's reason.
void TestBusScan::lineThatCannotOpen()
{
    ScanRun run;
    QString error;
    QVERIFY(run.scan.Start(SerialScan(m_fixture.DataDir() + QStringLiteral("/no-such-port"), 1, 247), error));
    QVERIFY(run.Wait(10000));
    QVERIFY(!run.error.isEmpty());
    QVERIFY(!run.stopped);
    QCOMPARE(run.progress, 0);
}

QTEST_MAIN(TestBusScan)
#include "test_busscan.moc"
