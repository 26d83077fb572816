// One operator exchanging with a fake meter on a pseudo-terminal: every request
// type, replies in pieces, late and corrupted replies, closing.
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/seriallink.h"
#include "serial/serialportoperator.h"
#include "support/fakemeterset.h"
#include "support/testdatadir.h"

#include "support/framebytes.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace {

template <typename R>
bool ValueAs(const Response *response, double &value)
{
    const auto *typed = dynamic_cast<const R *>(response);
    if (typed)
        value = typed->GetValue();
    return typed != nullptr;
}

// The value of a response of the class that answers `type`; false for any other class.
bool ValueOf(int type, const Response *response, double &value)
{
    switch (type) {
    case kQueryVoltage: return ValueAs<QueryVoltageResponse>(response, value);
    case kQueryCurrent: return ValueAs<QueryCurrentResponse>(response, value);
    case kQueryPower: return ValueAs<QueryPowerResponse>(response, value);
    case kQueryEnergy: return ValueAs<QueryEnergyResponse>(response, value);
    case kQueryWorkTime: return ValueAs<QueryWorkTimeResponse>(response, value);
    case kQueryPowerFactor: return ValueAs<QueryPowerFactorResponse>(response, value);
    case kQueryTemperament: return ValueAs<QueryTemperamentResponse>(response, value);
    case kQueryFrequency: return ValueAs<QueryFrequencyResponse>(response, value);
    default: return false;
    }
}

using MeterSetup = std::function<void(FakeMeter &)>;
using ThresholdCheck = std::function<bool(const FakeMeterThresholds &)>;

} // namespace

Q_DECLARE_METATYPE(MeterSetup)
Q_DECLARE_METATYPE(ThresholdCheck)
Q_DECLARE_METATYPE(std::shared_ptr<Request>)

class TestSerialExchange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryRoundTrip_data();
    void queryRoundTrip();
    void thresholdBlockRoundTrip();
    void alarmFlags_data();
    void alarmFlags();
    void thresholdWrite_data();
    void thresholdWrite();
    void standardWriteEchoIsRefused();
    void clearCommands();
    void replyInPieces_data();
    void replyInPieces();
    void replyCutShortCountsWhatCame_data();
    void replyCutShortCountsWhatCame();
    void lateReplyIsNeverTheNexts_data();
    void lateReplyIsNeverTheNexts();
    void consistentlyLateMeterIsReadCorrectly_data();
    void consistentlyLateMeterIsReadCorrectly();
    void changedTurnaroundIsFollowed_data();
    void changedTurnaroundIsFollowed();
    void refusedReplies_data();
    void refusedReplies();
    void exceptionReplies_data();
    void exceptionReplies();
    void closeWhileInFlight();
    void unpluggedMidJob();
    void corruptedCrcFails_data();
    void corruptedCrcFails();
    void silentMeterFails();
    void requestWithoutFrameSendsNothing();
    void closedPortSendsNothing();

private:
    bool Exchange(Request &request, std::unique_ptr<Response> &response);
    bool Query(int type, double &value);

    TestDataDir m_dataDir;
    std::unique_ptr<FakeMeterSet> m_meters;
    std::unique_ptr<SerialPortOperator> m_operator;
};

void TestSerialExchange::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
}

void TestSerialExchange::init()
{
    m_meters = std::make_unique<FakeMeterSet>(1);
    QVERIFY(m_meters->IsValid());
    m_operator = std::make_unique<SerialPortOperator>();
    QVERIFY(m_operator->Open(m_meters->Path(0), QStringLiteral("meter"), 9600));
    QCOMPARE(m_operator->GetPortName(), m_meters->Path(0));
    QCOMPARE(m_operator->GetAlias(), QStringLiteral("meter"));
}

void TestSerialExchange::cleanup()
{
    m_operator.reset();
    m_meters.reset();
}

bool TestSerialExchange::Exchange(Request &request, std::unique_ptr<Response> &response)
{
    ExchangeResult result = m_operator->ExchangeNow(request);
    response = std::move(result.response);
    return response != nullptr;
}

bool TestSerialExchange::Query(int type, double &value)
{
    const std::unique_ptr<Request> request = MakeQuery(type);
    std::unique_ptr<Response> response;
    return request && Exchange(*request, response) && ValueOf(type, response.get(), value);
}

void TestSerialExchange::queryRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<MeterSetup>("setup");
    QTest::addColumn<double>("expected");

    QTest::newRow("voltage") << int(kQueryVoltage) << MeterSetup([](FakeMeter &m) { m.SetVoltage(220.3); })
                             << 220.3;
    QTest::newRow("current") << int(kQueryCurrent) << MeterSetup([](FakeMeter &m) { m.SetCurrent(12.345); })
                             << 12.345;
    QTest::newRow("negative current") << int(kQueryCurrent)
                                      << MeterSetup([](FakeMeter &m) { m.SetCurrent(-0.001); }) << -0.001;
    QTest::newRow("power above 16 bits") << int(kQueryPower)
                                         << MeterSetup([](FakeMeter &m) { m.SetPower(7000.4); }) << 7000.4;
    QTest::newRow("energy, high word set") << int(kQueryEnergy)
                                           << MeterSetup([](FakeMeter &m) { m.SetEnergy(123456789); })
                                           << 123456789.0;
    QTest::newRow("working time") << int(kQueryWorkTime) << MeterSetup([](FakeMeter &m) { m.SetWorkTime(4321); })
                                  << 4321.0;
    QTest::newRow("power factor") << int(kQueryPowerFactor)
                                  << MeterSetup([](FakeMeter &m) { m.SetPowerFactor(0.87); }) << 0.87;
    QTest::newRow("temperature") << int(kQueryTemperament)
                                 << MeterSetup([](FakeMeter &m) { m.SetTemperature(37); }) << 37.0;
    QTest::newRow("frequency") << int(kQueryFrequency) << MeterSetup([](FakeMeter &m) { m.SetFrequency(49.9); })
                               << 49.9;
}

void TestSerialExchange::queryRoundTrip()
{
    QFETCH(int, type);
    QFETCH(MeterSetup, setup);
    QFETCH(double, expected);
    setup(m_meters->Meter(0));
    double value = 0;
    QVERIFY(Query(type, value));
    QCOMPARE(value, expected);
}

void TestSerialExchange::thresholdBlockRoundTrip()
{
    FakeMeterThresholds thresholds;
    thresholds.temperature = 70;
    thresholds.voltage = 245.5;
    thresholds.current = 75.25;
    thresholds.power = 9000.5;
    thresholds.workTimeHhmm = 130;
    thresholds.energyKwh = 123.456;
    m_meters->Meter(0).SetThresholds(thresholds);

    QueryWarningThresholdRequest request;
    std::unique_ptr<Response> response;
    QVERIFY(Exchange(request, response));
    const auto *block = dynamic_cast<const QueryWarningThresholdResponse *>(response.get());
    QVERIFY(block);
    QCOMPARE(block->GetTemperature(), 70);
    QCOMPARE(block->GetVoltage(), 245.5);
    QCOMPARE(block->GetCurrent(), 75.25);
    QCOMPARE(block->GetPower(), 9000.5);
    QCOMPARE(block->GetWorkTimeMinutes(), 90);
    QCOMPARE(block->GetEnergy(), 123.456);
}

void TestSerialExchange::alarmFlags_data()
{
    QTest::addColumn<MeterSetup>("setup");
    QTest::addColumn<int>("bits"); // expected, bit order of the alarm register

    QTest::newRow("none") << MeterSetup([](FakeMeter &) {}) << 0x00;
    QTest::newRow("voltage") << MeterSetup([](FakeMeter &m) { m.SetVoltage(250.1); }) << 0x01;
    QTest::newRow("voltage at threshold") << MeterSetup([](FakeMeter &m) { m.SetVoltage(250.0); }) << 0x00;
    QTest::newRow("current") << MeterSetup([](FakeMeter &m) { m.SetCurrent(40.5); }) << 0x02;
    QTest::newRow("power") << MeterSetup([](FakeMeter &m) { m.SetPower(8800.1); }) << 0x04;
    QTest::newRow("energy") << MeterSetup([](FakeMeter &m) {
        FakeMeterThresholds t;
        t.energyKwh = 1.5;
        m.SetThresholds(t);
        m.SetEnergy(1501);
    }) << 0x08;
    QTest::newRow("temperature") << MeterSetup([](FakeMeter &m) { m.SetTemperature(81); }) << 0x10;
    QTest::newRow("working time") << MeterSetup([](FakeMeter &m) {
        FakeMeterThresholds t;
        t.workTimeHhmm = 130; // 90 minutes
        m.SetThresholds(t);
        m.SetWorkTime(91);
    }) << 0x20;
    QTest::newRow("voltage and temperature") << MeterSetup([](FakeMeter &m) {
        m.SetVoltage(260);
        m.SetTemperature(90);
    }) << 0x11;
}

void TestSerialExchange::alarmFlags()
{
    QFETCH(MeterSetup, setup);
    QFETCH(int, bits);
    setup(m_meters->Meter(0));
    QCOMPARE(int(m_meters->Meter(0).AlarmBits()), bits);

    QueryWarningRequest request;
    std::unique_ptr<Response> response;
    QVERIFY(Exchange(request, response));
    const auto *flags = dynamic_cast<const QueryWarningResponse *>(response.get());
    QVERIFY(flags);
    const bool got[] = {flags->IsOverVoltage(),     flags->IsOverCurrent(),     flags->IsOverPower(),
                        flags->IsOverEnergy(),      flags->IsOverTemperature(), flags->IsOverWorkTime()};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(got[i], bool(bits & (1 << i)));
}

void TestSerialExchange::thresholdWrite_data()
{
    QTest::addColumn<std::shared_ptr<Request>>("request");
    QTest::addColumn<ThresholdCheck>("check");

    auto voltage = std::make_shared<WriteVoltageWarningThresholdRequest>();
    voltage->SetValue(230);
    QTest::newRow("voltage") << std::shared_ptr<Request>(voltage)
                             << ThresholdCheck([](const FakeMeterThresholds &t) { return t.voltage == 230.0; });
    auto current = std::make_shared<WriteCurrentWarningThresholdRequest>();
    current->SetValue(5.0);
    QTest::newRow("current") << std::shared_ptr<Request>(current)
                             << ThresholdCheck([](const FakeMeterThresholds &t) { return t.current == 5.0; });
    auto energy = std::make_shared<WriteEnergyWarningThresholdRequest>();
    energy->SetValue(100.5);
    QTest::newRow("energy") << std::shared_ptr<Request>(energy)
                            << ThresholdCheck([](const FakeMeterThresholds &t) { return t.energyKwh == 100.5; });
    auto power = std::make_shared<WritePowerWarningThresholdRequest>();
    power->SetValue(7000.5);
    QTest::newRow("power") << std::shared_ptr<Request>(power)
                           << ThresholdCheck([](const FakeMeterThresholds &t) { return t.power == 7000.5; });
    auto temperature = std::make_shared<WriteTemperatureWarningThresholdRequest>();
    temperature->SetValue(65);
    QTest::newRow("temperature")
        << std::shared_ptr<Request>(temperature)
        << ThresholdCheck([](const FakeMeterThresholds &t) { return t.temperature == 65; });
    auto workTime = std::make_shared<WriteWorkTimeThresholdRequest>();
    QVERIFY(workTime->SetValue(1.5));
    QTest::newRow("working time")
        << std::shared_ptr<Request>(workTime)
        << ThresholdCheck([](const FakeMeterThresholds &t) { return t.workTimeHhmm == 130; });
}

void TestSerialExchange::thresholdWrite()
{
    QFETCH(std::shared_ptr<Request>, request);
    QFETCH(ThresholdCheck, check);
    std::unique_ptr<Response> response;
    QVERIFY(Exchange(*request, response));
    QVERIFY(check(m_meters->Meter(0).Thresholds()));
    // The acknowledgement is of the class that answers this write.
    const int type = request->GetType();
    const bool rightClass =
        (type == kWriteVoltageWarningThreshold && dynamic_cast<WriteVoltageWarningThresholdResponse *>(response.get())) ||
        (type == kWriteCurrentWarningThreshold && dynamic_cast<WriteCurrentWarningThresholdResponse *>(response.get())) ||
        (type == kWriteEnergyWarningThreshold && dynamic_cast<WriteEnergyWarningThresholdResponse *>(response.get())) ||
        (type == kWritePowerWarningThreshold && dynamic_cast<WritePowerWarningThresholdResponse *>(response.get())) ||
        (type == kWriteTemperatureWarningThreshold &&
         dynamic_cast<WriteTemperatureWarningThresholdResponse *>(response.get())) ||
        (type == kWriteWorkTimeThreshold && dynamic_cast<WriteWorkTimeThresholdResponse *>(response.get()));
    QVERIFY(rightClass);
}

void TestSerialExchange::standardWriteEchoIsRefused()
{
    m_meters->Meter(0).SetStandardWriteEcho(true);
    WriteVoltageWarningThresholdRequest request;
    request.SetValue(240);
    std::unique_ptr<Response> response;
    QVERIFY(!Exchange(request, response));
    QCOMPARE(m_meters->Meter(0).Thresholds().voltage, 240.0); // written all the same
    QCOMPARE(m_meters->Meter(0).RepliesSent(), 1);
}

void TestSerialExchange::clearCommands()
{
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetEnergy(5000);
    meter.SetWorkTime(300);

    ClearEnergyRequest clearEnergy;
    std::unique_ptr<Response> response;
    QVERIFY(Exchange(clearEnergy, response));
    const auto *energyDone = dynamic_cast<const ClearEnergyResponse *>(response.get());
    QVERIFY(energyDone);
    QVERIFY(energyDone->IsSuccess());
    QCOMPARE(meter.Energy(), 0);
    QCOMPARE(int(meter.WorkTime()), 300);

    ClearWorkTimeRequest clearWorkTime;
    QVERIFY(Exchange(clearWorkTime, response));
    const auto *workTimeDone = dynamic_cast<const ClearWorkTimeResponse *>(response.get());
    QVERIFY(workTimeDone);
    QVERIFY(workTimeDone->IsSuccess());
    QCOMPARE(int(meter.WorkTime()), 0);
}

void TestSerialExchange::replyInPieces_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("gapMs");

    // 2 ms: the rest is in before the wire time of its bytes at 9600 baud is
    // up, when the line reads it; 15 ms: it is not, and the line waits for it.
    QTest::newRow("voltage in 2, within the wire time") << int(kQueryVoltage) << 2 << 2;
    QTest::newRow("voltage in 2, late") << int(kQueryVoltage) << 2 << 15;
    QTest::newRow("voltage in 5, late") << int(kQueryVoltage) << 5 << 15;
    QTest::newRow("energy in 2, within the wire time") << int(kQueryEnergy) << 2 << 2;
    QTest::newRow("energy in 2, late") << int(kQueryEnergy) << 2 << 15;
    QTest::newRow("energy in 5, late") << int(kQueryEnergy) << 5 << 15;
}

void TestSerialExchange::replyInPieces()
{
    QFETCH(int, type);
    QFETCH(int, pieces);
    QFETCH(int, gapMs);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetVoltage(231.7);
    meter.SetEnergy(70001);
    // Gaps long enough to be read as separate batches, short enough to end
    // well inside the exchange's wait.
    meter.SetReplyPieces(pieces, gapMs);
    const std::unique_ptr<Request> request = MakeQuery(type);
    QVERIFY(request);
    ExchangeResult result = m_operator->ExchangeNow(*request);
    QVERIFY(result.Answered());
    double value = 0;
    QVERIFY(ValueOf(type, result.response.get(), value));
    QCOMPARE(value, type == kQueryVoltage ? 231.7 : 70001.0);
    // Ended by its last piece, not by the reply timeout finding it whole.
    QVERIFY2(result.elapsedMs < m_operator->ReplyTimeoutMs(), QByteArray::number(result.elapsedMs));
}

void TestSerialExchange::replyCutShortCountsWhatCame_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("firstPieceBytes");

    // Fewer bytes than any frame needs, which the port need not wake for,
    // and as many as an exception reply, which it must.
    QTest::newRow("voltage, 3 of 7") << int(kQueryVoltage) << 3 << 3;
    QTest::newRow("voltage, 4 of 7") << int(kQueryVoltage) << 2 << 4;
    QTest::newRow("energy, 5 of 9") << int(kQueryEnergy) << 2 << 5;
}

void TestSerialExchange::replyCutShortCountsWhatCame()
{
    QFETCH(int, type);
    QFETCH(int, pieces);
    QFETCH(int, firstPieceBytes);
    // The rest comes long after the line's reply timeout.
    m_meters->Meter(0).SetReplyPieces(pieces, 4 * SerialLink::kMaxReplyTimeoutMs);
    const std::unique_ptr<Request> request = MakeQuery(type);
    QVERIFY(request);
    const ExchangeResult cut = m_operator->ExchangeNow(*request);
    QCOMPARE(int(cut.status), int(ExchangeStatus::NoReply));
    QCOMPARE(cut.discardedBytes, firstPieceBytes);
}

void TestSerialExchange::lateReplyIsNeverTheNexts_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("250 ms late") << 250;
    QTest::newRow("600 ms late") << 600;
    QTest::newRow("1.5 s late") << 1500;
    // Later than the line waits for it: it comes in while the sync read is out.
    QTest::newRow("2.3 s late") << 2300;
}

// Current and power replies are both 9 bytes: only the line's own discipline
// keeps a late current reply from passing for the power reading asked next.
void TestSerialExchange::lateReplyIsNeverTheNexts()
{
    QFETCH(int, delayMs);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetCurrent(12.345);
    meter.SetPower(999.9);
    std::atomic<bool> lateOnce{true};
    meter.SetFaultHook([&lateOnce, delayMs](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        if (request.firstRegister == 0x000F && lateOnce.exchange(false))
            fault.delayMs = delayMs;
        return fault;
    });
    double value = 0;
    QVERIFY(!Query(kQueryCurrent, value));
    // Asked at once: the late current reply is still on its way.
    const bool answered = Query(kQueryPower, value);
    QVERIFY2(!answered || value == 999.9, qPrintable(QStringLiteral("power read as %1").arg(value)));
    // A reply the line could still wait for is waited out, and the next request read.
    if (delayMs < SerialLink::kMaxReplyTimeoutMs)
        QVERIFY(answered);
    QVERIFY(Query(kQueryCurrent, value));
    QCOMPARE(value, 12.345);
    meter.SetFaultHook(nullptr);
}

void TestSerialExchange::consistentlyLateMeterIsReadCorrectly_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("250 ms") << 250;
    QTest::newRow("600 ms") << 600;
    QTest::newRow("1.5 s") << 1500;
}

// A meter or gateway that always answers late: the first exchange teaches the
// line its delay, every later one is read, each reply as its own.
void TestSerialExchange::consistentlyLateMeterIsReadCorrectly()
{
    QFETCH(int, delayMs);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetVoltage(221.5);
    meter.SetCurrent(3.21);
    meter.SetPower(710.5);
    meter.SetReplyDelay(delayMs);
    double value = 0;
    QVERIFY(!Query(kQueryVoltage, value));
    QTRY_VERIFY_WITH_TIMEOUT(m_operator->ReplyTimeoutMs() > delayMs, 5000);
    QVERIFY(m_operator->ReplyTimeoutMs() <= SerialLink::kMaxReplyTimeoutMs);
    const struct {
        int type;
        double expected;
    } reads[] = {{kQueryVoltage, 221.5}, {kQueryCurrent, 3.21}, {kQueryPower, 710.5}, {kQueryVoltage, 221.5}};
    for (const auto &read : reads) {
        QVERIFY(Query(read.type, value));
        QCOMPARE(value, read.expected);
    }
}

// Replies the framing must refuse, each followed by a good exchange on the same line.
void TestSerialExchange::changedTurnaroundIsFollowed_data()
{
    QTest::addColumn<int>("learnedDelayMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("pieces");

    // Once a meter's turnaround is known, the line reads its replies when due
    // instead of at their first byte: a reply later than that, whole or in
    // pieces, is still waited for, and a quicker meter is read sooner again.
    QTest::newRow("slower") << 5 << 80 << 1;
    QTest::newRow("slower, in pieces") << 5 << 40 << 3;
    QTest::newRow("in pieces, same turnaround") << 5 << 5 << 3;
    QTest::newRow("quicker") << 120 << 5 << 1;
}

void TestSerialExchange::changedTurnaroundIsFollowed()
{
    QFETCH(int, learnedDelayMs);
    QFETCH(int, delayMs);
    QFETCH(int, pieces);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetVoltage(229.3);
    meter.SetReplyDelay(learnedDelayMs);
    double value = 0;
    for (int i = 0; i < 3; ++i)
        QVERIFY(Query(kQueryVoltage, value));
    meter.SetReplyDelay(delayMs);
    meter.SetReplyPieces(pieces, 10);
    // Past the planned reads between two measures, with room.
    constexpr int kExchanges = ReplyClock::kPlannedPerMeasure + 4;
    int elapsedMs = 0;
    for (int i = 0; i < kExchanges; ++i) {
        const std::unique_ptr<Request> request = MakeQuery(kQueryVoltage);
        const ExchangeResult result = m_operator->ExchangeNow(*request);
        QVERIFY2(result.Answered(), QByteArray::number(i));
        QVERIFY(ValueOf(kQueryVoltage, result.response.get(), value));
        QCOMPARE(value, 229.3);
        QCOMPARE(result.discardedBytes, 0);
        // Read when it came, not found by the reply timeout.
        QVERIFY2(result.elapsedMs < m_operator->ReplyTimeoutMs(), QByteArray::number(result.elapsedMs));
        elapsedMs = result.elapsedMs;
    }
    // A reply planned by the old turnaround would come at 120 ms and more.
    if (delayMs < learnedDelayMs)
        QVERIFY2(elapsedMs < learnedDelayMs / 2, QByteArray::number(elapsedMs));
}

void TestSerialExchange::refusedReplies_data()
{
    QTest::addColumn<std::shared_ptr<Request>>("request");
    QTest::addColumn<MeterSetup>("fault");
    QTest::addColumn<int>("status");

    const MeterSetup swapped = [](FakeMeter &m) {
        m.SetFaultHook([](const ModbusRequest &) {
            FakeMeterReplyFault fault;
            fault.swapCrc = true;
            return fault;
        });
    };
    const MeterSetup foreign = [](FakeMeter &m) {
        m.SetFaultHook([](const ModbusRequest &) {
            FakeMeterReplyFault fault;
            fault.foreignAddress = 7;
            return fault;
        });
    };
    const int corrupt = int(ExchangeStatus::Corrupt);
    const int noReply = int(ExchangeStatus::NoReply);
    auto workTime = std::make_shared<WriteWorkTimeThresholdRequest>();
    workTime->SetValue(2.5);
    auto voltage = std::make_shared<WriteVoltageWarningThresholdRequest>();
    voltage->SetValue(245);
    const std::vector<std::pair<const char *, std::shared_ptr<Request>>> requests = {
        {"voltage", std::make_shared<QueryVoltageRequest>()},
        {"current", std::make_shared<QueryCurrentRequest>()},
        {"power", std::make_shared<QueryPowerRequest>()},
        {"energy", std::make_shared<QueryEnergyRequest>()},
        {"work time", std::make_shared<QueryWorkTimeRequest>()},
        {"power factor", std::make_shared<QueryPowerFactorRequest>()},
        {"temperature", std::make_shared<QueryTemperamentRequest>()},
        {"frequency", std::make_shared<QueryFrequencyRequest>()},
        {"alarm flags", std::make_shared<QueryWarningRequest>()},
        {"threshold block", std::make_shared<QueryWarningThresholdRequest>()},
        {"voltage threshold write", voltage},
        {"work time threshold write", workTime},
        {"clear energy", std::make_shared<ClearEnergyRequest>()},
        {"clear working time", std::make_shared<ClearWorkTimeRequest>()},
    };
    for (const auto &entry : requests)
        QTest::addRow("%s, CRC bytes swapped", entry.first) << entry.second << swapped << corrupt;
    // Each of these costs the line's wait for a late reply before the good exchange.
    for (std::size_t i : {0, 9, 12})
        QTest::addRow("%s, another device's reply", requests[i].first) << requests[i].second << foreign << noReply;
}

void TestSerialExchange::refusedReplies()
{
    QFETCH(std::shared_ptr<Request>, request);
    QFETCH(MeterSetup, fault);
    QFETCH(int, status);
    FakeMeter &meter = m_meters->Meter(0);
    fault(meter);
    ExchangeResult refused = m_operator->ExchangeNow(*request);
    QCOMPARE(int(refused.status), status);
    QVERIFY(!refused.response);
    QCOMPARE(meter.RepliesSent(), 1);

    meter.SetFaultHook(nullptr);
    ExchangeResult good = m_operator->ExchangeNow(*request);
    QCOMPARE(int(good.status), int(ExchangeStatus::Answered));
    QVERIFY(good.response);
}

void TestSerialExchange::exceptionReplies_data()
{
    QTest::addColumn<std::shared_ptr<Request>>("request");
    QTest::addColumn<bool>("clearResponse");
    QTest::newRow("voltage") << std::shared_ptr<Request>(std::make_shared<QueryVoltageRequest>()) << false;
    QTest::newRow("threshold block") << std::shared_ptr<Request>(std::make_shared<QueryWarningThresholdRequest>())
                                     << false;
    QTest::newRow("clear energy") << std::shared_ptr<Request>(std::make_shared<ClearEnergyRequest>()) << true;
}

// The meter answered, refusing: the exchange ends at once, and the line stays in step.
void TestSerialExchange::exceptionReplies()
{
    QFETCH(std::shared_ptr<Request>, request);
    QFETCH(bool, clearResponse);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetFaultHook([](const ModbusRequest &) {
        FakeMeterReplyFault fault;
        fault.exceptionCode = 0x04;
        return fault;
    });
    ExchangeResult refused = m_operator->ExchangeNow(*request);
    QCOMPARE(int(refused.status), int(ExchangeStatus::Exception));
    if (clearResponse) {
        const auto *clear = dynamic_cast<const ClearEnergyResponse *>(refused.response.get());
        QVERIFY(clear);
        QVERIFY(!clear->IsSuccess());
    } else {
        QVERIFY(!refused.response);
    }
    meter.SetFaultHook(nullptr);
    meter.SetVoltage(229.9);
    double value = 0;
    QVERIFY(Query(kQueryVoltage, value));
    QCOMPARE(value, 229.9);
    // No sync read was needed after an exception.
    QCOMPARE(meter.RequestsFor(0x0010), 0);
}

void TestSerialExchange::closeWhileInFlight()
{
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetReplyDelay(150);
    auto promise = std::make_shared<std::promise<ExchangeResult>>();
    std::future<ExchangeResult> result = promise->get_future();
    m_operator->Submit(QueryVoltageRequest(), nullptr, [promise](ExchangeResult r) { promise->set_value(std::move(r)); });
    QTRY_COMPARE_WITH_TIMEOUT(meter.RequestsReceived(), 1, 5000);
    m_operator->Close();
    QVERIFY(result.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QCOMPARE(int(result.get().status), int(ExchangeStatus::Closed));
    QVERIFY(!m_operator->IsOpen());
}

// A USB adapter pulled out: the exchange in flight and the queued ones end,
// and nothing more is written.
void TestSerialExchange::unpluggedMidJob()
{
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetReplyDelay(100);
    auto promise = std::make_shared<std::promise<std::vector<ExchangeResult>>>();
    std::future<std::vector<ExchangeResult>> results = promise->get_future();
    std::vector<QueuedRequest> job = {QueueRequest(QueryVoltageRequest()), QueueRequest(QueryCurrentRequest()),
                                      QueueRequest(QueryPowerRequest())};
    m_operator->SubmitJob(job, true, nullptr,
                          [promise](std::vector<ExchangeResult> r) { promise->set_value(std::move(r)); });
    QTRY_COMPARE_WITH_TIMEOUT(meter.RequestsReceived(), 1, 5000);
    meter.Close();
    QVERIFY(results.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    const std::vector<ExchangeResult> done = results.get();
    QCOMPARE(int(done.size()), 3);
    QVERIFY(done[0].status != ExchangeStatus::Answered);
    QVERIFY(done[2].status != ExchangeStatus::Answered);
}

void TestSerialExchange::corruptedCrcFails_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("voltage") << int(kQueryVoltage);
    QTest::newRow("current") << int(kQueryCurrent);
    QTest::newRow("power") << int(kQueryPower);
}

void TestSerialExchange::corruptedCrcFails()
{
    QFETCH(int, type);
    m_meters->Meter(0).SetCorruptCrc(true);
    double value = 0;
    QVERIFY(!Query(type, value));
    // Counted once its write returned, which may be after the line has read it.
    QTRY_COMPARE_WITH_TIMEOUT(m_meters->Meter(0).RepliesSent(), 1, 5000);
    m_meters->Meter(0).SetCorruptCrc(false);
    QVERIFY(Query(type, value));
}

void TestSerialExchange::silentMeterFails()
{
    m_meters->Meter(0).SetSilent(true);
    double value = 0;
    const ExchangeResult silent = m_operator->ExchangeNow(QueryVoltageRequest());
    QCOMPARE(int(silent.status), int(ExchangeStatus::NoReply));
    QVERIFY(!silent.response);
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 1);
    m_meters->Meter(0).SetSilent(false);
    QVERIFY(Query(kQueryVoltage, value));
}

void TestSerialExchange::requestWithoutFrameSendsNothing()
{
    // A request that makes no frame sends nothing.
    const ExchangeResult result = m_operator->ExchangeNow(WriteWorkTimeThresholdRequest());
    QCOMPARE(int(result.status), int(ExchangeStatus::NotSent));
    QVERIFY(!result.response);
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 0);
}

void TestSerialExchange::closedPortSendsNothing()
{
    m_operator->Close();
    double value = 0;
    QVERIFY(!Query(kQueryVoltage, value));
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 0);
}

QTEST_GUILESS_MAIN(TestSerialExchange)
#include "test_serialexchange.moc"
