// The port registry against fake meters on pseudo-terminals: current port and
// alias rules, failed and repeated opens, a device that vanishes while open,
// meters of one line opened together.
#include "data/realtimedatamgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include "fakebus.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/resource.h>

namespace {

qint64 ProcessCpuMsecs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

bool ReadVoltage(double &volts)
{
    ExchangeResult result = SerialPortMgr::GetInstance()->ExchangeNow(QueryVoltageRequest());
    const std::unique_ptr<QueryVoltageResponse> voltage = TakeResponse<QueryVoltageResponse>(result);
    if (!voltage)
        return false;
    volts = voltage->GetValue();
    return true;
}

// Two meters at addresses 2 and 7 on one line, as on RS-485 or behind one gateway.
struct TwoMeterBus {
    explicit TwoMeterBus(LineKind kind)
    {
        first.SetVoltage(221.0);
        second.SetAddress(7);
        second.SetVoltage(238.0);
        bus.Attach(first);
        bus.Attach(second);
        const FakeMeterFraming framing = kind == LineKind::ModbusTcp ? FakeMeterFraming::ModbusTcp
                                                                     : FakeMeterFraming::Rtu;
        serving = kind == LineKind::Serial ? bus.OpenPty() : bus.ListenTcp(0, framing);
        a = Endpoint(kind, 2);
        b = Endpoint(kind, 7);
    }
    [[nodiscard]] MeterEndpoint Endpoint(LineKind kind, int address) const
    {
        if (kind == LineKind::Serial)
            return SerialEndpoint(bus.PortPath(), 9600, address);
        MeterEndpoint endpoint;
        endpoint.kind = kind;
        endpoint.device = QStringLiteral("127.0.0.1");
        endpoint.tcpPort = bus.TcpPort();
        endpoint.address = address;
        return endpoint;
    }

    FakeMeter first;
    FakeMeter second;
    FakeBus bus; // after the meters: it goes before the meters it serves
    bool serving = false;
    MeterEndpoint a;
    MeterEndpoint b;
};

// True when one polling cycle found both meters online, each with its own voltage.
bool CycleReadsBoth(const TwoMeterBus &line)
{
    QMap<QString, MeterReading> polled;
    QObject receiver;
    QObject::connect(SerialPortMgr::GetInstance(), &SerialPortMgr::MeterPolled, &receiver,
                     [&polled](const MeterReading &reading) { polled.insert(reading.meterName, reading); });
    if (!RunPollingCycle())
        return false;
    const MeterReading a = polled.value(line.a.MeterName());
    const MeterReading b = polled.value(line.b.MeterName());
    return a.online && b.online && a.voltage == 221.0 && b.voltage == 238.0;
}

} // namespace

Q_DECLARE_METATYPE(LineKind)

class TestSerialPortMgr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void emptyNamesAreRefused();
    void currentPortFollowsOpenAndClose();
    void closingAnotherPortMakesTheFirstCurrent();
    void closingUnknownPortDoesNothing();
    void aliasSelection_data();
    void aliasSelection();
    void currentAliasOfUnregisteredPortIsEmpty();
    void aliasListInRegistryOrder();
    void missingDeviceFailsAndKeepsCurrent();
    void reopenAtNewBaudRateKeepsSeries();
    void sendRequestWithoutCurrentPortFailsAtOnce();
    void sendRequestReachesCurrentPort();
    void unpluggedPortLeavesProcessIdle();
    void metersOpenedTogetherShareTheirLine_data();
    void metersOpenedTogetherShareTheirLine();
    void metersOpenedTogetherOnMissingDeviceAllFail();
    void closedLineIsReopenedNotDuplicated();
    void reopeningMeterOnSharedLineLeavesTheLine();

private:
    // Opens the meter without waiting; its result is appended to results.
    void OpenInto(const MeterEndpoint &endpoint, const QString &alias, QList<bool> &results, QStringList &errors);

    SerialPortMgr *m_mgr = nullptr;
    MeterFixture m_fixture;
    FakeMeterSet *m_meters = nullptr;
};

void TestSerialPortMgr::initTestCase()
{
    // The cycle is exercised in its own test; here it would only add traffic.
    QVERIFY(m_fixture.Start(3));
    m_mgr = SerialPortMgr::GetInstance();
    m_meters = &m_fixture.Meters();
}

void TestSerialPortMgr::cleanup()
{
    m_fixture.Reset();
    m_meters = &m_fixture.Meters();
    QVERIFY(m_meters->IsValid());
}

void TestSerialPortMgr::emptyNamesAreRefused()
{
    QSignalSpy changes(m_mgr, &SerialPortMgr::SerialPortChange);
    QVERIFY(!m_mgr->OpenPort(QString(), QStringLiteral("a"), 9600));
    QVERIFY(!m_mgr->ClosePort(QString()));
    QCOMPARE(changes.count(), 0);
    QVERIFY(m_mgr->GetAliasList().isEmpty());
}

void TestSerialPortMgr::currentPortFollowsOpenAndClose()
{
    const QString first = m_meters->Path(0);
    const QString second = m_meters->Path(1);
    QSignalSpy changes(m_mgr, &SerialPortMgr::SerialPortChange);

    QVERIFY(m_mgr->OpenPort(second, QStringLiteral("b"), 9600));
    QCOMPARE(m_mgr->GetCurrentPort(), second);
    QVERIFY(m_mgr->OpenPort(first, QStringLiteral("a"), 9600));
    QCOMPARE(m_mgr->GetCurrentPort(), first);
    QVERIFY(m_mgr->HasPort(first));
    QVERIFY(m_mgr->HasPort(second));
    QCOMPARE(changes.count(), 2);

    // Closing a meter takes its alarm flags and status with it, and only its own.
    AlarmFlags raised;
    raised.overVoltage = true;
    MeterStatus status;
    status.online = true;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (const QString &meter : {first, second}) {
        store->SetAlarmFlags(meter, raised);
        store->SetMeterStatus(meter, status);
    }
    QVERIFY(m_mgr->ClosePort(first));
    QVERIFY(!m_mgr->HasPort(first));
    QCOMPARE(m_mgr->GetCurrentPort(), second);
    QMap<QString, AlarmFlags> flags;
    store->GetAlarmFlags(flags);
    QVERIFY(!flags.contains(first));
    QVERIFY(flags.contains(second));
    QVERIFY(!store->GetMeterStatus(first, status));
    QVERIFY(store->GetMeterStatus(second, status));
    QVERIFY(m_mgr->ClosePort(second));
    QCOMPARE(m_mgr->GetCurrentPort(), QString());
    QCOMPARE(changes.count(), 4);
}

void TestSerialPortMgr::closingAnotherPortMakesTheFirstCurrent()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_mgr->OpenPort(m_meters->Path(i), QStringLiteral("m%1").arg(i), 9600));
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(2));
    // Even when the closed port was not the current one.
    QVERIFY(m_mgr->ClosePort(m_meters->Path(1)));
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(0));
}

void TestSerialPortMgr::closingUnknownPortDoesNothing()
{
    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("a"), 9600));
    QSignalSpy changes(m_mgr, &SerialPortMgr::SerialPortChange);
    QVERIFY(m_mgr->ClosePort(m_meters->Path(1)));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(0));
}

void TestSerialPortMgr::aliasSelection_data()
{
    QTest::addColumn<QStringList>("aliases"); // of meters 0, 1, 2, opened 2, 1, 0
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("current"); // index of the current meter afterwards

    QTest::newRow("unique") << QStringList{"a", "b", "c"} << "b" << true << 1;
    QTest::newRow("shared alias: first port name wins") << QStringList{"x", "y", "x"} << "x" << true << 0;
    QTest::newRow("case matters") << QStringList{"a", "b", "c"} << "B" << false << 0;
    QTest::newRow("unknown keeps current") << QStringList{"a", "b", "c"} << "z" << false << 0;
}

void TestSerialPortMgr::aliasSelection()
{
    QFETCH(QStringList, aliases);
    QFETCH(QString, wanted);
    QFETCH(bool, found);
    QFETCH(int, current);
    for (int i = 2; i >= 0; --i)
        QVERIFY(m_mgr->OpenPort(m_meters->Path(i), aliases.at(i), 9600));
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(0));

    QCOMPARE(m_mgr->SetCurrentPortByAlias(wanted), found);
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(current));
    QCOMPARE(m_mgr->GetCurrentAlias(), aliases.at(current));
}

void TestSerialPortMgr::currentAliasOfUnregisteredPortIsEmpty()
{
    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("a"), 9600));
    QCOMPARE(m_mgr->GetCurrentAlias(), QStringLiteral("a"));
    QVERIFY(m_mgr->SetCurrentPort(m_meters->Path(1)));
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(1));
    QCOMPARE(m_mgr->GetCurrentAlias(), QString());
}

void TestSerialPortMgr::aliasListInRegistryOrder()
{
    QVERIFY(m_mgr->OpenPort(m_meters->Path(2), QStringLiteral("third"), 9600));
    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("first"), 9600));
    QVERIFY(m_mgr->OpenPort(m_meters->Path(1), QStringLiteral("second"), 9600));
    QCOMPARE(m_mgr->GetAliasList(), (QStringList{"first", "second", "third"}));
}

void TestSerialPortMgr::missingDeviceFailsAndKeepsCurrent()
{
    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("a"), 9600));
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/no-such-tty");
    QSignalSpy changes(m_mgr, &SerialPortMgr::SerialPortChange);

    QVERIFY(!m_mgr->OpenPort(missing, QStringLiteral("gone"), 9600));
    QVERIFY(!m_mgr->HasPort(missing));
    QCOMPARE(m_mgr->GetCurrentPort(), m_meters->Path(0));
    QCOMPARE(m_mgr->GetAliasList(), QStringList{"a"});
    QCOMPARE(changes.count(), 0);
}

void TestSerialPortMgr::reopenAtNewBaudRateKeepsSeries()
{
    const QString path = m_meters->Path(0);
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    QVERIFY(m_mgr->OpenPort(path, QStringLiteral("a"), 9600));
    QCOMPARE(m_meters->Meter(0).LineBaudRate(), 9600);
    const QStringList keys{path + "_V", path + "_I", path + "_P", path + "_E"};
    for (const QString &key : keys)
        QCOMPARE(store->AppendPoint(key, 1.0, 1000), 0);

    QVERIFY(m_mgr->OpenPort(path, QStringLiteral("renamed"), 19200));
    QCOMPARE(m_meters->Meter(0).LineBaudRate(), 19200);
    QCOMPARE(m_mgr->GetCurrentAlias(), QStringLiteral("renamed"));
    for (const QString &key : keys) {
        double value = -1;
        qint64 msecs = -1;
        QVERIFY2(store->GetLatest(key, value, msecs), qPrintable(key));
        QCOMPARE(msecs, qint64(1000));
        QCOMPARE(store->AppendPoint(key, 2.0, 2000), 0); // goes on after the kept point
    }
    double volts = 0;
    QVERIFY(ReadVoltage(volts));
    QCOMPARE(volts, 220.0);
}

void TestSerialPortMgr::sendRequestWithoutCurrentPortFailsAtOnce()
{
    QVERIFY(m_mgr->GetCurrentPort().isEmpty());
    // Closed, not NoReply: no exchange was attempted.
    ExchangeResult result = m_mgr->ExchangeNow(QueryVoltageRequest());
    QCOMPARE(int(result.status), int(ExchangeStatus::Closed));
    QVERIFY(!result.response);
    bool called = false;
    QVERIFY(!m_mgr->SubmitRequest(QueryVoltageRequest(), this, [&called](ExchangeResult) { called = true; }));

    // A current port that is not registered fails the same way.
    m_mgr->SetCurrentPort(m_meters->Path(0));
    result = m_mgr->ExchangeNow(QueryVoltageRequest());
    QCOMPARE(int(result.status), int(ExchangeStatus::Closed));
    QVERIFY(!m_mgr->SubmitRequest(QueryVoltageRequest(), this, [&called](ExchangeResult) { called = true; }));
    QCoreApplication::processEvents();
    QVERIFY(!called);
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 0);
}

void TestSerialPortMgr::sendRequestReachesCurrentPort()
{
    m_meters->Meter(0).SetVoltage(221.5);
    m_meters->Meter(1).SetVoltage(232.5);
    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("a"), 9600));
    QVERIFY(m_mgr->OpenPort(m_meters->Path(1), QStringLiteral("b"), 9600));
    double volts = 0;
    QVERIFY(ReadVoltage(volts));
    QCOMPARE(volts, 232.5);
    QVERIFY(m_mgr->SetCurrentPortByAlias(QStringLiteral("a")));
    QVERIFY(ReadVoltage(volts));
    QCOMPARE(volts, 221.5);
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 1);
    QCOMPARE(m_meters->Meter(1).RequestsReceived(), 1);
}

void TestSerialPortMgr::unpluggedPortLeavesProcessIdle()
{
    const QString path = m_meters->Path(0);
    QVERIFY(m_mgr->OpenPort(path, QStringLiteral("a"), 9600));
    double volts = 0;
    QVERIFY(ReadVoltage(volts));

    m_meters->Meter(0).Close(); // the adapter is pulled out
    const qint64 cpuBefore = ProcessCpuMsecs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    const qint64 cpuUsed = ProcessCpuMsecs() - cpuBefore;
    // A port thread spinning on the dead device would use about the whole wait.
    QVERIFY2(cpuUsed < wall.elapsed() / 4, qPrintable(QStringLiteral("%1 ms of CPU").arg(cpuUsed)));

    // Nothing answers while the device is gone, and the line stays, retrying:
    // only the user's Delete ends it. Tests running beside this one may be
    // given the same pty number meanwhile; the line then reopens their device,
    // so what it reads is only checked while the path stays gone.
    const bool read = ReadVoltage(volts);
    if (!QFileInfo::exists(path)) {
        QVERIFY(!read);
        QCOMPARE(m_mgr->LineStatusOf(path).state, LineState::Retrying);
    }
    QVERIFY(m_mgr->HasPort(path));
    QElapsedTimer closing;
    closing.start();
    QVERIFY(m_mgr->ClosePort(path));
    QVERIFY(closing.elapsed() < 2000);
    QVERIFY(!m_mgr->HasPort(path));
}

void TestSerialPortMgr::OpenInto(const MeterEndpoint &endpoint, const QString &alias, QList<bool> &results,
                                 QStringList &errors)
{
    m_mgr->OpenMeterAsync(endpoint, alias, this, [&results, &errors](bool opened, const QString &error) {
        results << opened;
        errors << error;
    });
}

void TestSerialPortMgr::metersOpenedTogetherShareTheirLine_data()
{
    QTest::addColumn<LineKind>("kind");
    QTest::newRow("serial") << LineKind::Serial;
    QTest::newRow("RTU over TCP") << LineKind::RtuOverTcp;
    QTest::newRow("Modbus TCP") << LineKind::ModbusTcp;
}

// Saved meters are all opened at once at start-up: the second meter of a line
// joins the line's open instead of opening the device (or gateway) again.
void TestSerialPortMgr::metersOpenedTogetherShareTheirLine()
{
    QFETCH(LineKind, kind);
    TwoMeterBus line(kind);
    QVERIFY(line.serving);
    QList<bool> results;
    QStringList errors;
    OpenInto(line.a, QStringLiteral("a"), results, errors);
    OpenInto(line.b, QStringLiteral("b"), results, errors);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 15000);
    QCOMPARE(results, (QList<bool>{true, true}));
    QVERIFY(m_mgr->GetOperator(line.a.MeterName()));
    QCOMPARE(m_mgr->GetOperator(line.a.MeterName()), m_mgr->GetOperator(line.b.MeterName()));
    QCOMPARE(m_mgr->GetAliasList().size(), 2);
    QVERIFY(CycleReadsBoth(line));
}

// Each meter waiting for a line's open is told its result.
void TestSerialPortMgr::metersOpenedTogetherOnMissingDeviceAllFail()
{
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/no-such-tty");
    QList<bool> results;
    QStringList errors;
    OpenInto(SerialEndpoint(missing, 9600, 2), QStringLiteral("a"), results, errors);
    OpenInto(SerialEndpoint(missing, 9600, 7), QStringLiteral("b"), results, errors);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 15000);
    QCOMPARE(results, (QList<bool>{false, false}));
    QVERIFY(!errors.first().isEmpty());
    QCOMPARE(errors.last(), errors.first());
    QVERIFY(m_mgr->GetAliasList().isEmpty());
}

// A gateway line waiting to reconnect is still the line of its meters: a
// meter opened on it then reopens it rather than connecting a second time.
void TestSerialPortMgr::closedLineIsReopenedNotDuplicated()
{
    TwoMeterBus line(LineKind::RtuOverTcp);
    QVERIFY(line.serving);
    QVERIFY(m_mgr->OpenMeter(line.a, QStringLiteral("a")));
    const std::shared_ptr<SerialPortOperator> shared = m_mgr->GetOperator(line.a.MeterName());
    line.bus.StopListening();
    QVERIFY(RunPollingCycle());
    QTRY_VERIFY_WITH_TIMEOUT(!shared->IsOpen(), 15000);

    QVERIFY(line.bus.ListenTcp(line.a.tcpPort, FakeMeterFraming::Rtu));
    QList<bool> results;
    QStringList errors;
    OpenInto(line.b, QStringLiteral("b"), results, errors);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 15000);
    QVERIFY2(results.first(), qPrintable(errors.first()));
    QCOMPARE(m_mgr->GetOperator(line.b.MeterName()), shared);
    QCOMPARE(m_mgr->GetOperator(line.a.MeterName()), shared);
    QVERIFY(CycleReadsBoth(line));
}

// Opening a registered meter again reopens its line only when the line is
// its alone: the other meters' exchanges are not failed under them.
void TestSerialPortMgr::reopeningMeterOnSharedLineLeavesTheLine()
{
    TwoMeterBus line(LineKind::Serial);
    QVERIFY(line.serving);
    QVERIFY(m_mgr->OpenMeter(line.a, QStringLiteral("a")));
    QVERIFY(m_mgr->OpenMeter(line.b, QStringLiteral("b")));
    const std::shared_ptr<SerialPortOperator> shared = m_mgr->GetOperator(line.a.MeterName());
    QCOMPARE(line.bus.LineBaudRate(), 9600);

    MeterEndpoint faster = line.a;
    faster.baudRate = 19200;
    QVERIFY(m_mgr->OpenMeter(faster, QStringLiteral("renamed")));
    QCOMPARE(m_mgr->GetOperator(line.a.MeterName()), shared);
    QCOMPARE(m_mgr->GetOperator(line.b.MeterName()), shared);
    QVERIFY(shared->IsOpen());
    QCOMPARE(line.bus.LineBaudRate(), 9600);
    QCOMPARE(m_mgr->GetAliasList(), (QStringList{"renamed", "b"}));
    QVERIFY(CycleReadsBoth(line));
}

QTEST_GUILESS_MAIN(TestSerialPortMgr)
#include "test_serialportmgr.moc"
