// Lines that heal: a device that floods the line and then stops, a USB
// adapter that comes back under another name behind the same stable link,
// and what the bus monitor records of each kind of exchange.
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "protocol/request.h"
#include "serial/busmonitor.h"
#include "serial/seriallink.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "support/exchangekinds.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

bool Online(const QString &meter)
{
    MeterStatus status;
    return RealtimeDataMgr::GetInstance()->GetMeterStatus(meter, status) && status.online;
}

double LatestVoltage(const QString &meter)
{
    double value = 0;
    qint64 msecs = 0;
    return RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(meter, Quantity::Voltage), value, msecs) ? value : -1;
}

// Polling cycles, one after another, until the meter has been read or the time is up.
bool ReadsAgainWithin(const QString &meter, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        RealtimeDataMgr::GetInstance()->RemoveMeterStatus(meter);
        if (RunPollingCycle() && Online(meter))
            return true;
        QTest::qWait(200);
    }
    return false;
}

using MeterSetup = std::function<void(FakeMeter &)>;

} // namespace

Q_DECLARE_METATYPE(LineKind)
Q_DECLARE_METATYPE(ExchangeVerdict)
Q_DECLARE_METATYPE(MeterSetup)

class TestLineRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void floodThenStop_data();
    void floodThenStop();
    void adapterBackBehindItsStableName();
    void deleteClosesForGood();
    void monitorRows_data();
    void monitorRows();
    void statisticsCountEachKind();

private:
    MeterFixture m_fixture;
};

void TestLineRecovery::initTestCase()
{
    QVERIFY(m_fixture.Start(1));
}

void TestLineRecovery::cleanup()
{
    m_fixture.Reset();
}

void TestLineRecovery::floodThenStop_data()
{
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<int>("bytesPerSecond");
    QTest::newRow("serial, unthrottled") << LineKind::Serial << 0;
    QTest::newRow("serial, 100 B/s") << LineKind::Serial << 100;
    QTest::newRow("RTU over TCP, noise unthrottled") << LineKind::RtuOverTcp << 0;
    QTest::newRow("Modbus TCP, frames unthrottled") << LineKind::ModbusTcp << 0;
}

// Another device sends without pause: the line stays open however long it
// lasts, the other line keeps its readings, and once the flood stops the
// flooded meter reads again.
void TestLineRecovery::floodThenStop()
{
    QFETCH(LineKind, kind);
    QFETCH(int, bytesPerSecond);
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    FakeMeterSet &meters = m_fixture.MakeMeters(2);
    FakeMeter &flooded = meters.Meter(0);
    MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600);
    if (kind != LineKind::Serial) {
        QVERIFY(flooded.ListenTcp(0, kind == LineKind::ModbusTcp ? FakeMeterFraming::ModbusTcp : FakeMeterFraming::Rtu));
        endpoint.kind = kind;
        endpoint.device = QStringLiteral("127.0.0.1");
        endpoint.tcpPort = flooded.TcpPort();
    }
    const QString name = endpoint.MeterName();
    m_fixture.Forget(name);
    QVERIFY(mgr->OpenMeter(endpoint, QStringLiteral("flooded")));
    QVERIFY(mgr->OpenPort(meters.Path(1), QStringLiteral("other"), 9600));
    QVERIFY(RunPollingCycle());
    QVERIFY(Online(name));

    flooded.SetFlood(FakeFloodSettings{true, bytesPerSecond});
    for (int cycle = 0; cycle < 3; ++cycle) {
        RealtimeDataMgr::GetInstance()->RemoveMeterStatus(meters.Path(1));
        QVERIFY(RunPollingCycle());
        QVERIFY2(Online(meters.Path(1)), "the other line is read during the flood");
        QTest::qWait(500);
    }
    QVERIFY(mgr->HasPort(name));
    QCOMPARE(int(mgr->LineStatusOf(name).state), int(LineState::Open));
    flooded.SetFlood(FakeFloodSettings{});
    QVERIFY2(ReadsAgainWithin(name, 20000), "read again once the flood stopped");
    QCOMPARE(int(mgr->LineStatusOf(name).state), int(LineState::Open));
}

// The stable name points at a new pseudo-terminal once the old one is gone:
// the line comes back by itself, on the new device.
void TestLineRecovery::adapterBackBehindItsStableName()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    const QString link = byId.filePath(QStringLiteral("usb-FTDI_RS485-if00-port0"));
    auto before = std::make_unique<FakeMeter>();
    QVERIFY(before->OpenPty());
    before->SetVoltage(221.0);
    QVERIFY(QFile::link(before->PortPath(), link));
    m_fixture.Forget(link);
    QVERIFY(mgr->OpenPort(link, QStringLiteral("byid"), 9600));
    QVERIFY(RunPollingCycle());
    QCOMPARE(LatestVoltage(link), 221.0);

    // Pulled out: the pty hangs up and the link goes with it.
    before->Close();
    QVERIFY(QFile::remove(link));
    QTRY_COMPARE_WITH_TIMEOUT(int(mgr->LineStatusOf(link).state), int(LineState::Retrying), 10000);
    QVERIFY(RunPollingCycle());
    QVERIFY(!Online(link));
    QVERIFY(mgr->HasPort(link));

    // Plugged in again: another device behind the same name.
    FakeMeter after;
    QVERIFY(after.OpenPty());
    after.SetVoltage(232.5);
    QVERIFY(QFile::link(after.PortPath(), link));
    QTRY_COMPARE_WITH_TIMEOUT(int(mgr->LineStatusOf(link).state), int(LineState::Open), 35000);
    QVERIFY(ReadsAgainWithin(link, 10000));
    QCOMPARE(LatestVoltage(link), 232.5);
    before.reset();
}

// Only the user's Delete ends a line: its meter leaves the registry and is
// not tried again, even once its device is back.
void TestLineRecovery::deleteClosesForGood()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(m_fixture.OpenAll());
    const QString name = m_fixture.Path(0);
    std::weak_ptr<SerialPortOperator> line = mgr->GetOperator(name);
    QVERIFY(!line.expired());
    QCOMPARE(int(mgr->LineStatusOf(name).state), int(LineState::Open));
    m_fixture.Meter(0).Close();
    QTRY_COMPARE_WITH_TIMEOUT(int(mgr->LineStatusOf(name).state), int(LineState::Retrying), 10000);
    QVERIFY(mgr->ClosePort(name));
    QVERIFY(!mgr->HasPort(name));
    QCOMPARE(int(mgr->LineStatusOf(name).state), int(LineState::Closed));
    // The line went with its last holder: nothing is left to retry it.
    QTRY_VERIFY_WITH_TIMEOUT(line.expired(), 5000);
}

void TestLineRecovery::monitorRows_data()
{
    QTest::addColumn<MeterSetup>("fault");
    QTest::addColumn<ExchangeVerdict>("verdict");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<bool>("hasReply");
    QTest::newRow("ok") << MeterSetup([](FakeMeter &) {}) << ExchangeVerdict::Ok << 0 << true;
    QTest::newRow("timeout") << MeterSetup([](FakeMeter &m) { m.SetSilent(true); }) << ExchangeVerdict::Timeout << 0
                             << false;
    QTest::newRow("CRC error") << MeterSetup([](FakeMeter &m) { m.SetCorruptCrc(true); })
                               << ExchangeVerdict::CrcError << 0 << true;
    QTest::newRow("exception 2") << MeterSetup([](FakeMeter &m) {
        m.SetFaultHook([](const ModbusRequest &) {
            FakeMeterReplyFault fault;
            fault.exceptionCode = 2;
            return fault;
        });
    }) << ExchangeVerdict::Exception << 2 << true;
    QTest::newRow("wrong address") << MeterSetup([](FakeMeter &m) {
        m.SetFaultHook([](const ModbusRequest &) {
            FakeMeterReplyFault fault;
            fault.foreignAddress = 9;
            return fault;
        });
    }) << ExchangeVerdict::WrongAddressOrFunction << 0 << false;
}

// Each exchange's row: its line and meter, the request as written, the reply
// as received, and how it ended.
void TestLineRecovery::monitorRows()
{
    QFETCH(MeterSetup, fault);
    QFETCH(ExchangeVerdict, verdict);
    QFETCH(int, exceptionCode);
    QFETCH(bool, hasReply);
    BusMonitor *monitor = BusMonitor::GetInstance();
    monitor->Watch(true);
    (void)monitor->Take();
    SerialPortOperator line;
    QVERIFY(line.Open(m_fixture.Path(0), QStringLiteral("m"), 9600));
    fault(m_fixture.Meter(0));
    const QueuedRequest request = QueueRequest(QueryVoltageRequest());
    (void)line.ExchangeNow(QueryVoltageRequest());
    const std::vector<ExchangeRecord> records = monitor->Take();
    monitor->Watch(false);
    m_fixture.Meter(0).SetFaultHook(nullptr);
    QCOMPARE(int(records.size()), 1);
    const ExchangeRecord &row = records.front();
    QCOMPARE(int(row.verdict), int(verdict));
    QCOMPARE(row.line, m_fixture.Path(0));
    QCOMPARE(row.meter, m_fixture.Path(0));
    QCOMPARE(row.address, 2);
    QCOMPARE(row.request, request.frame);
    QCOMPARE(!row.reply.isEmpty(), hasReply);
    QCOMPARE(row.exceptionCode, exceptionCode);
    QVERIFY(row.msecs > 0);
    if (verdict == ExchangeVerdict::Ok)
        QCOMPARE(HexBytes(row.reply).left(8), QStringLiteral("02 03 02"));
    if (!hasReply)
        QVERIFY(row.latencyMs >= SerialLink::kReplyTimeoutMs);
}

// The counters other views read, kept with no monitor open.
void TestLineRecovery::statisticsCountEachKind()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(!BusMonitor::GetInstance()->Watching());
    QVERIFY(m_fixture.OpenAll());
    const QString name = m_fixture.Path(0);
    FakeMeter &meter = m_fixture.Meter(0);
    meter.SetReplyDelay(20);
    for (int i = 0; i < 3; ++i)
        QVERIFY(mgr->ExchangeNow(QueryVoltageRequest()).Answered());
    QVERIFY(ExchangeEachKind(meter, 3));
    const MeterStatistics stats = mgr->MeterStatistics(name);
    // The sync read after the CRC error is a request of its own.
    QCOMPARE(stats.requests, 8);
    QCOMPARE(stats.replies, 6);
    QCOMPARE(stats.crcErrors, 1);
    QCOMPARE(stats.exceptions, 1);
    QCOMPARE(stats.timeouts, 1);
    QCOMPARE(stats.lastError, QStringLiteral("timeout"));
    QVERIFY(stats.lastErrorMsecs > 0);
    QVERIFY(stats.latencyMedianMs >= 20 && stats.latencyMedianMs < SerialLink::kReplyTimeoutMs);
    QVERIFY(stats.latencyP95Ms >= stats.latencyMedianMs);
    QCOMPARE(mgr->MeterStatistics(QStringLiteral("no such meter")).requests, 0);
}

QTEST_GUILESS_MAIN(TestLineRecovery)
#include "test_linerecovery.moc"
