// The rules a line and the cycle keep that no single reply shows: the sync
// read after a reply that never came, jobs served in the order queued, one
// cycle per line at a time, the 5000 ms period, Modbus TCP transactions told
// apart, and a gateway's back-off starting over once it is back.
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/seriallink.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QtTest>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The requests a meter was sent, in order, by first register (the sync read
// as kSync); the fault hook records them in the serving thread.
class RequestLog {
public:
    static constexpr int kSync = -1;

    FakeMeterFaultHook Hook(std::function<FakeMeterReplyFault(const ModbusRequest &)> fault = nullptr)
    {
        return [this, fault](const ModbusRequest &request) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const bool sync = request.firstRegister == 0x0010 && request.registerCount == 3;
                m_registers.push_back(sync ? kSync : request.firstRegister);
            }
            return fault ? fault(request) : FakeMeterReplyFault();
        };
    }
    [[nodiscard]] std::vector<int> Registers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registers;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_registers;
};

int FirstRegisterOf(const Request &request)
{
    const QueuedRequest queued = QueueRequest(request);
    return (static_cast<std::uint8_t>(queued.frame.at(2)) << 8) | static_cast<std::uint8_t>(queued.frame.at(3));
}

MeterEndpoint TcpEndpoint(quint16 port, LineKind kind)
{
    MeterEndpoint endpoint;
    endpoint.kind = kind;
    endpoint.device = QStringLiteral("127.0.0.1");
    endpoint.tcpPort = port;
    return endpoint;
}

template <typename R>
bool ReadValue(SerialPortOperator &line, double &value)
{
    ExchangeResult result = line.ExchangeNow(R());
    if (!result.Answered())
        return false;
    const std::unique_ptr<Response> response = std::move(result.response);
    if (const auto *current = dynamic_cast<const QueryCurrentResponse *>(response.get()))
        value = current->GetValue();
    else if (const auto *power = dynamic_cast<const QueryPowerResponse *>(response.get()))
        value = power->GetValue();
    else
        return false;
    return true;
}

} // namespace

class TestLineDiscipline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void syncReadAfterReplyThatNeverCame();
    void jobsServedInTheOrderQueued();
    void busyLineGetsNoSecondCycle();
    void pollingPeriod();
    void staleModbusTcpReplyIsNeverTaken();
    void gatewayBackOffStartsOverAfterConnect();

private:
    MeterFixture m_fixture;
};

void TestLineDiscipline::initTestCase()
{
    QVERIFY(m_fixture.Start(1));
}

void TestLineDiscipline::cleanup()
{
    m_fixture.Reset();
}

// A reply that never came may still be on its way when the line gives up
// waiting for it: the next request must follow a sync read, never go alone.
void TestLineDiscipline::syncReadAfterReplyThatNeverCame()
{
    SerialPortOperator line;
    QVERIFY(line.Open(m_fixture.Path(0), QStringLiteral("m"), 9600));
    FakeMeter &meter = m_fixture.Meter(0);
    const int voltage = FirstRegisterOf(QueryVoltageRequest());
    const int current = FirstRegisterOf(QueryCurrentRequest());
    RequestLog log;
    meter.SetFaultHook(log.Hook([voltage](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        fault.silent = request.firstRegister == voltage;
        return fault;
    }));
    QVERIFY(!line.ExchangeNow(QueryVoltageRequest()).Answered());
    QVERIFY(line.ExchangeNow(QueryCurrentRequest()).Answered());
    meter.SetFaultHook(nullptr);
    const std::vector<int> sent = log.Registers();
    QCOMPARE(sent, (std::vector<int>{voltage, RequestLog::kSync, current}));
}

// Jobs queued while the line is busy run in the order they were queued.
void TestLineDiscipline::jobsServedInTheOrderQueued()
{
    SerialPortOperator line;
    QVERIFY(line.Open(m_fixture.Path(0), QStringLiteral("m"), 9600));
    m_fixture.Meter(0).SetReplyDelay(30);
    constexpr int kJobs = 6;
    std::mutex mutex;
    std::vector<int> order;
    auto all = std::make_shared<std::promise<void>>();
    std::future<void> done = all->get_future();
    for (int i = 0; i < kJobs; ++i) {
        // Called in the port thread: no context.
        line.Submit(QueryVoltageRequest(), nullptr, [i, &mutex, &order, all](ExchangeResult) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            if (static_cast<int>(order.size()) == kJobs)
                all->set_value();
        });
    }
    QVERIFY(done.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A cycle due while a line still reads the last one leaves that line out.
void TestLineDiscipline::busyLineGetsNoSecondCycle()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    FakeMeter &meter = m_fixture.Meter(0);
    QVERIFY(m_fixture.OpenAll());
    meter.SetReplyDelay(120);
    CycleEndCount ends;
    mgr->PollNow();
    mgr->PollNow();
    QTRY_COMPARE_WITH_TIMEOUT(ends.Count(), 2, 15000);
    // Whatever a second job would have sent is sent by now: the one block
    // read of the first cycle is all.
    QTest::qWait(300);
    QCOMPARE(meter.RequestsReceived(), 1);
}

// Cycles are due every 5000 ms.
void TestLineDiscipline::pollingPeriod()
{
    QCOMPARE(SerialPortMgr::GetInstance()->PollingPeriodMs(), 5000);
    QCOMPARE(SerialPortMgr::kPollingIntervalMs, 5000);
}

// A Modbus TCP reply that comes after its request timed out has the shape of
// the next request's reply (current and power alike); only its transaction
// id tells them apart.
void TestLineDiscipline::staleModbusTcpReplyIsNeverTaken()
{
    FakeMeter meter;
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    meter.SetCurrent(12.345);
    meter.SetPower(999.9);
    const int current = FirstRegisterOf(QueryCurrentRequest());
    std::atomic<bool> lateOnce{true};
    meter.SetFaultHook([current, &lateOnce](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        if (request.firstRegister == current && lateOnce.exchange(false))
            // Past its own timeout, within the next request's.
            fault.delayMs = 3 * SerialLink::kReplyTimeoutMs / 2;
        return fault;
    });
    SerialPortOperator line;
    QVERIFY(line.Open(TcpEndpoint(meter.TcpPort(), LineKind::ModbusTcp), QStringLiteral("gw")));
    double value = 0;
    QVERIFY(!ReadValue<QueryCurrentRequest>(line, value));
    // Sent at once: the stale current reply comes before the power reply.
    const bool answered = ReadValue<QueryPowerRequest>(line, value);
    QVERIFY2(answered, "the power reply itself comes after the stale one");
    QCOMPARE(value, 999.9);
    meter.SetFaultHook(nullptr);
}

// A gateway that comes back is retried from the first delay when it drops
// again, not from where the last absence left the back-off.
void TestLineDiscipline::gatewayBackOffStartsOverAfterConnect()
{
    FakeMeter meter;
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::Rtu));
    const quint16 port = meter.TcpPort();
    SerialPortOperator line;
    QVERIFY(line.Open(TcpEndpoint(port, LineKind::RtuOverTcp), QStringLiteral("gw")));
    meter.StopListening();
    // Refused twice (after 1 s, then 2 s more): the next wait is 4 s.
    QTRY_VERIFY_WITH_TIMEOUT(line.Status().retryDelayMs >= 4 * SerialLink::kFirstReconnectMs, 15000);
    QCOMPARE(int(line.Status().state), int(LineState::Retrying));
    QVERIFY(meter.ListenTcp(port, FakeMeterFraming::Rtu));
    QTRY_COMPARE_WITH_TIMEOUT(int(line.Status().state), int(LineState::Open), 20000);
    QVERIFY(line.ExchangeNow(QueryVoltageRequest()).Answered());
    meter.DropTcpConnections();
    QTRY_COMPARE_WITH_TIMEOUT(int(line.Status().state), int(LineState::Retrying), 10000);
    QCOMPARE(line.Status().retryDelayMs, SerialLink::kFirstReconnectMs);
}

QTEST_GUILESS_MAIN(TestLineDiscipline)
#include "test_linediscipline.moc"
