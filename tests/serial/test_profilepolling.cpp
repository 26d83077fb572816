// Meters read through their profiles by the real polling cycle, against fake
// meters on pseudo-terminals: the default meter's block read tried once at
// open and its nine single reads, frame for frame, when it is refused or
// unanswered; the first reading right after the open; an unknown profile.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "profiles/meterprofile.h"
#include "protocol/replyframe.h"
#include "protocol/request.h"
#include "serial/exchange.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint16_t kBlockFirst = 0x000E;
constexpr std::uint16_t kBlockCount = 18;

// The read requests a fake meter received, as the RTU frames they came in
// (a read request with a valid CRC is its address, function, register and count).
class ReceivedFrames {
public:
    // Records and passes every request on; those matching `fault` get it.
    void Watch(FakeMeter &meter, std::function<FakeMeterReplyFault(const ModbusRequest &)> fault)
    {
        auto state = m_state;
        meter.SetFaultHook([state, fault](const ModbusRequest &request) {
            QByteArray body;
            body.append(static_cast<char>(request.address));
            body.append(static_cast<char>(request.function));
            body.append(static_cast<char>(request.firstRegister >> 8));
            body.append(static_cast<char>(request.firstRegister & 0xFF));
            body.append(static_cast<char>(request.registerCount >> 8));
            body.append(static_cast<char>(request.registerCount & 0xFF));
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->frames.append(WithRtuCrc(body));
            }
            return fault ? fault(request) : FakeMeterReplyFault();
        });
    }
    [[nodiscard]] QList<QByteArray> Frames() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->frames;
    }

private:
    struct State {
        mutable std::mutex mutex;
        QList<QByteArray> frames;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The nine single reads of the default meter at its address, as the program always sent them.
QList<QByteArray> NineFrames(int address)
{
    const std::unique_ptr<Request> requests[] = {
        std::make_unique<QueryVoltageRequest>(),     std::make_unique<QueryCurrentRequest>(),
        std::make_unique<QueryPowerRequest>(),       std::make_unique<QueryEnergyRequest>(),
        std::make_unique<QueryWarningRequest>(),     std::make_unique<QueryWorkTimeRequest>(),
        std::make_unique<QueryPowerFactorRequest>(), std::make_unique<QueryFrequencyRequest>(),
        std::make_unique<QueryTemperamentRequest>(),
    };
    QList<QByteArray> frames;
    for (const std::unique_ptr<Request> &request : requests) {
        QByteArray frame;
        if (request->Serialize(frame))
            frames.append(AddressedFrame(frame, static_cast<std::uint8_t>(address)));
    }
    return frames;
}

QByteArray BlockFrame(int address)
{
    QByteArray body;
    body.append(static_cast<char>(address));
    body.append('\x03');
    body.append(static_cast<char>(kBlockFirst >> 8));
    body.append(static_cast<char>(kBlockFirst & 0xFF));
    body.append('\0');
    body.append(static_cast<char>(kBlockCount));
    return WithRtuCrc(body);
}

bool IsBlockRead(const ModbusRequest &request)
{
    return request.firstRegister == kBlockFirst && request.registerCount == kBlockCount;
}

using FaultOf = std::function<FakeMeterReplyFault(const ModbusRequest &)>;

std::optional<double> Latest(const QString &name, Quantity quantity)
{
    double value = 0;
    qint64 msecs = 0;
    if (!RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(name, quantity), value, msecs))
        return std::nullopt;
    return value;
}

// A meter state every built-in type holds exactly: tenths, thousandths and
// binary fractions, a power in whole watts that a float in kW keeps (1.25),
// an energy in whole Wh and in kWh a float keeps.
void SetExactState(FakeMeter &meter)
{
    meter.SetTimeScale(0);
    meter.SetVoltage(230.5);
    meter.SetCurrent(4.25);
    meter.SetPower(1250.0);
    meter.SetEnergy(1234500);
    meter.SetPowerFactor(0.5);
    meter.SetFrequency(50.0);
    meter.SetTemperature(31);
    meter.SetWorkTime(125);
}

} // namespace

Q_DECLARE_METATYPE(FaultOf)

class TestProfilePolling : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void everyBuiltInProfileReadBack_data();
    void everyBuiltInProfileReadBack();
    void energyNoCountHeldBack_data();
    void energyNoCountHeldBack();
    void inputRegisterMeterBackInStepAfterSilence();
    void refusedBlockFallsBackToNineFrames_data();
    void refusedBlockFallsBackToNineFrames();
    void reopenedMeterTriesTheBlockAgain();
    void openedMeterIsReadAtOnce();
    void unknownProfileFailsTheOpen();
    void heldChangesComeOnce();

private:
    [[nodiscard]] int LogLinesWith(const QString &text) const
    {
        return FlushedLogText(m_fixture.DataDir()).count(text);
    }

    MeterFixture m_fixture;
    SerialPortMgr *m_mgr = nullptr;
};

void TestProfilePolling::initTestCase()
{
    QVERIFY(m_fixture.Start());
    m_mgr = SerialPortMgr::GetInstance();
}

void TestProfilePolling::cleanup()
{
    m_mgr->SetPollingEnabled(false);
    m_fixture.Reset();
}

void TestProfilePolling::everyBuiltInProfileReadBack_data()
{
    QTest::addColumn<QString>("profile");
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All())
        QTest::newRow(qPrintable(profile.id)) << profile.id;
}

// A fake meter playing each model is read back exactly through the real
// cycle: the curves, the panel's values, the day's energy and the stored
// reading; what the model lacks stays unread.
void TestProfilePolling::everyBuiltInProfileReadBack()
{
    QFETCH(QString, profile);
    const std::optional<MeterProfile> model = ProfileRegistry::GetInstance()->Find(profile);
    QVERIFY(model);
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    FakeMeter &meter = meters.Meter(0);
    meter.SetProfile(*model);
    SetExactState(meter);
    meter.SetAddress(17);
    MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600, 17);
    endpoint.profile = profile;
    QVERIFY(m_mgr->OpenMeter(endpoint, QStringLiteral("m")));
    const QString name = endpoint.MeterName();
    QList<MeterReading> polled;
    QObject receiver;
    connect(m_mgr, &SerialPortMgr::MeterPolled, &receiver, [&polled](const MeterReading &r) { polled << r; },
            Qt::QueuedConnection);
    for (int cycle = 0; cycle < 2; ++cycle)
        QVERIFY(RunPollingCycle());
    QTRY_COMPARE(polled.size(), 2);
    QVERIFY(polled.last().online);

    const auto expect = [&model](ProfileQuantity quantity, double value) {
        return model->Has(quantity) ? std::optional<double>(value) : std::nullopt;
    };
    QCOMPARE(Latest(name, Quantity::Voltage), expect(ProfileQuantity::Voltage, 230.5));
    QCOMPARE(Latest(name, Quantity::Current), expect(ProfileQuantity::Current, 4.25));
    QCOMPARE(Latest(name, Quantity::Power), expect(ProfileQuantity::Power, 1250.0));
    QCOMPARE(Latest(name, Quantity::Energy), expect(ProfileQuantity::Energy, 1234500));
    MeterStatus status;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetMeterStatus(name, status));
    QVERIFY(status.online);
    QCOMPARE(status.powerFactor, expect(ProfileQuantity::PowerFactor, 0.5));
    QCOMPARE(status.frequency, expect(ProfileQuantity::Frequency, 50.0));
    QCOMPARE(status.temperature, expect(ProfileQuantity::Temperature, 31));
    QCOMPARE(status.workTime.has_value(), model->Has(ProfileQuantity::WorkTime));
    if (status.workTime)
        QCOMPARE(*status.workTime, 125);
    QCOMPARE(polled.last().alarms.has_value(), model->Has(ProfileQuantity::AlarmFlags));
    // The second cycle's count is the day's first baseline: nothing used yet.
    QCOMPARE(polled.last().energyCount.has_value(), model->Has(ProfileQuantity::Energy));
    QList<ReadingRow> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetReadings(name, 0, std::numeric_limits<qint64>::max(), rows));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.last().voltage, expect(ProfileQuantity::Voltage, 230.5));
    QCOMPARE(rows.last().power, expect(ProfileQuantity::Power, 1250.0));
    QCOMPARE(rows.last().energy.has_value(), model->Has(ProfileQuantity::Energy));
    if (rows.last().energy)
        QCOMPARE(*rows.last().energy, 1234500);
}

void TestProfilePolling::energyNoCountHeldBack_data()
{
    QTest::addColumn<QString>("energyType");
    QTest::addColumn<double>("volts"); // the register the energy is read from, as the meter holds it
    // A PZEM-004T's voltage register (and the current's low word after it,
    // 0) read as the energy: 0x7FC0 0x0000 is a NaN float, 0x7F80 0x0000 an
    // infinite one, 0x8001 a negative 16-bit count.
    QTest::newRow("NaN") << "float32" << 3270.4;
    QTest::newRow("infinite") << "float32" << 3264.0;
    QTest::newRow("negative") << "s16" << 3276.9;
}

// An energy that is no count of 0.001 kWh is held back like an implausible
// one: the meter is online, its other values taken, no energy stored.
void TestProfilePolling::energyNoCountHeldBack()
{
    QFETCH(QString, energyType);
    QFETCH(double, volts);
    const QString folder = m_fixture.DataDir() + QStringLiteral("/profiles");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/odd.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("{\"id\": \"odd\", \"name\": \"odd\", \"source\": \"test\", \"function\": 4, "
                              "\"wordOrder\": \"ABCD\", \"maxBlock\": 10, \"maxGap\": 8, \"values\": {"
                              "\"frequency\": {\"register\": 7, \"type\": \"u16\", \"scale\": 0.1}, "
                              "\"energy\": {\"register\": 0, \"type\": \"%1\", \"scale\": 1, \"unit\": \"Wh\"}}}")
                   .arg(energyType)
                   .toUtf8());
    file.close();
    ProfileRegistry::GetInstance()->Load(folder);
    QVERIFY(ProfileRegistry::GetInstance()->Find(QStringLiteral("odd")));

    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    FakeMeter &meter = meters.Meter(0);
    meter.SetProfile(*ProfileRegistry::GetInstance()->Find(QStringLiteral("pzem004t")));
    meter.SetTimeScale(0);
    meter.SetVoltage(volts);
    meter.SetCurrent(0);
    meter.SetFrequency(49.9);
    MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600);
    endpoint.profile = QStringLiteral("odd");
    QVERIFY(m_mgr->OpenMeter(endpoint, QStringLiteral("m")));
    const QString name = endpoint.MeterName();
    const QString heldBack = QStringLiteral("held back, no count of 0.001 kWh.serial port is ") + name;
    const int before = LogLinesWith(heldBack);
    QVERIFY(RunPollingCycle());

    MeterStatus status;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetMeterStatus(name, status));
    QVERIFY(status.online);
    QCOMPARE(status.frequency, std::optional<double>(49.9));
    QVERIFY(!Latest(name, Quantity::Energy));
    QList<ReadingRow> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetReadings(name, 0, std::numeric_limits<qint64>::max(), rows));
    QCOMPARE(rows.size(), 1);
    QVERIFY(!rows.first().energy);
    QCOMPARE(LogLinesWith(heldBack), before + 1);
    QVERIFY(QFile::remove(file.fileName()));
    ProfileRegistry::GetInstance()->Load(folder);
}

// After a reply that never came, a meter of input registers is put back in
// step with a read it answers (its own function, a length none of its reads
// has), not the default meter's holding-register read it ignores.
void TestProfilePolling::inputRegisterMeterBackInStepAfterSilence()
{
    const std::optional<MeterProfile> model = ProfileRegistry::GetInstance()->Find(QStringLiteral("sdm120"));
    QVERIFY(model);
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    FakeMeter &meter = meters.Meter(0);
    meter.SetProfile(*model);
    SetExactState(meter);
    auto silentOnce = std::make_shared<std::atomic<bool>>(true);
    ReceivedFrames received;
    received.Watch(meter, [silentOnce](const ModbusRequest &) {
        FakeMeterReplyFault fault;
        fault.silent = silentOnce->exchange(false);
        return fault;
    });
    MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600);
    endpoint.profile = model->id;
    QVERIFY(m_mgr->OpenMeter(endpoint, QStringLiteral("m")));
    const QString name = endpoint.MeterName();
    QVERIFY(RunPollingCycle());
    QVERIFY(!Latest(name, Quantity::Voltage));
    QVERIFY(RunPollingCycle());
    QCOMPARE(Latest(name, Quantity::Voltage), std::optional<double>(230.5));
    MeterStatus status;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetMeterStatus(name, status));
    QVERIFY(status.online);

    // The step read, after the first cycle's unanswered block: function 4,
    // of a count no block of the plan reads.
    const std::vector<ReadBlock> blocks = PlanReads(*model);
    const QList<QByteArray> frames = received.Frames();
    QCOMPARE(frames.size(), 1 + 1 + static_cast<int>(blocks.size()));
    const QByteArray step = frames.value(1);
    QCOMPARE(step.size(), 8);
    QCOMPARE(static_cast<int>(step.at(1)), 4);
    const int count = (static_cast<std::uint8_t>(step.at(4)) << 8) | static_cast<std::uint8_t>(step.at(5));
    for (const ReadBlock &block : blocks)
        QVERIFY(block.count != count);
    for (const QByteArray &frame : frames)
        QCOMPARE(static_cast<int>(frame.at(1)), 4);
}

void TestProfilePolling::refusedBlockFallsBackToNineFrames_data()
{
    QTest::addColumn<FaultOf>("fault");
    QTest::addColumn<bool>("readInFirstCycle");
    QTest::addColumn<QString>("logged");
    QTest::newRow("refused with an exception") << FaultOf([](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        fault.exceptionCode = IsBlockRead(request) ? 0x02 : 0;
        return fault;
    }) << true << "refused the block read 0x000E+18";
    QTest::newRow("not answered") << FaultOf([](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        fault.silent = IsBlockRead(request);
        return fault;
    }) << false << "did not answer the block read 0x000E+18";
}

// The block is tried once; refused or unanswered, the meter is read with the
// nine frames it always was, and never asked for the block again.
void TestProfilePolling::refusedBlockFallsBackToNineFrames()
{
    QFETCH(FaultOf, fault);
    QFETCH(bool, readInFirstCycle);
    QFETCH(QString, logged);
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    FakeMeter &meter = meters.Meter(0);
    meter.SetAddress(9);
    meter.SetVoltage(231.4);
    meter.SetEnergy(123456);
    ReceivedFrames received;
    received.Watch(meter, fault);
    const MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600, 9);
    QVERIFY(m_mgr->OpenMeter(endpoint, QStringLiteral("m")));
    const QString name = endpoint.MeterName();

    QVERIFY(RunPollingCycle());
    QCOMPARE(received.Frames().value(0), BlockFrame(9));
    double volts = 0;
    qint64 msecs = 0;
    QCOMPARE(RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(name, Quantity::Voltage), volts, msecs),
             readInFirstCycle);
    for (int cycle = 0; cycle < 2; ++cycle)
        QVERIFY(RunPollingCycle());

    const QList<QByteArray> frames = received.Frames();
    QCOMPARE(frames.count(BlockFrame(9)), 1);
    // Each cycle's nine frames, byte for byte; the line's own step read after a
    // silence (three registers from 0x0010) comes before the first of them.
    const QList<QByteArray> nine = NineFrames(9);
    QCOMPARE(frames.mid(frames.size() - 18), nine + nine);
    const QByteArray sync = BuildLineSyncFrame(9);
    QCOMPARE(frames.size(), 1 + (readInFirstCycle ? 27 : 18) + frames.count(sync));
    QVERIFY(RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(name, Quantity::Voltage), volts, msecs));
    QCOMPARE(volts, 231.4);
    double energy = 0;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(name, Quantity::Energy), energy, msecs));
    QCOMPARE(energy, 123456.0);
    QCOMPARE(LogLinesWith(QStringLiteral("meter %1 %2").arg(name, logged)), 1);
}

void TestProfilePolling::reopenedMeterTriesTheBlockAgain()
{
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    meters.Meter(0).SetBlockReads(false);
    ReceivedFrames received;
    received.Watch(meters.Meter(0), nullptr);
    QVERIFY(m_mgr->OpenPort(meters.Path(0), QStringLiteral("m"), 9600));
    for (int cycle = 0; cycle < 2; ++cycle)
        QVERIFY(RunPollingCycle());
    QCOMPARE(received.Frames().count(BlockFrame(2)), 1);

    QVERIFY(m_mgr->ClosePort(meters.Path(0)));
    QVERIFY(m_mgr->OpenPort(meters.Path(0), QStringLiteral("m"), 9600));
    QVERIFY(RunPollingCycle());
    QCOMPARE(received.Frames().count(BlockFrame(2)), 2);
}

// Polling on, a meter just opened is read before the next cycle is due.
void TestProfilePolling::openedMeterIsReadAtOnce()
{
    FakeMeterSet &meters = m_fixture.MakeMeters(2);
    QVERIFY(meters.IsValid());
    meters.Meter(0).SetVoltage(228.5);
    CycleEndCount cycles;
    m_mgr->SetPollingEnabled(true);
    QVERIFY(m_mgr->OpenPort(meters.Path(0), QStringLiteral("a"), 9600));
    double volts = 0;
    qint64 msecs = 0;
    // Well within the 5000 ms the first cycle of the timer takes to come.
    QTRY_VERIFY_WITH_TIMEOUT(
        RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(meters.Path(0), Quantity::Voltage), volts, msecs), 3500);
    QCOMPARE(volts, 228.5);
    QTRY_COMPARE_WITH_TIMEOUT(cycles.Count(), 1, 3500);

    // Polling off (tests, tools that run the cycle themselves): no read of its own.
    m_mgr->SetPollingEnabled(false);
    QVERIFY(m_mgr->OpenPort(meters.Path(1), QStringLiteral("b"), 9600));
    QTest::qWait(500);
    QCOMPARE(meters.Meter(1).RequestsReceived(), 0);
}

void TestProfilePolling::unknownProfileFailsTheOpen()
{
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    MeterEndpoint endpoint = SerialEndpoint(meters.Path(0), 9600);
    endpoint.profile = QStringLiteral("no-such-meter");
    QString reason;
    bool ended = false;
    bool opened = true;
    QObject context;
    m_mgr->OpenMeterAsync(endpoint, QStringLiteral("m"), &context, [&](bool ok, const QString &error) {
        opened = ok;
        reason = error;
        ended = true;
    });
    QTRY_VERIFY(ended);
    QVERIFY(!opened);
    QVERIFY2(reason.contains(QStringLiteral("no-such-meter")), qPrintable(reason));
    QVERIFY(!m_mgr->HasPort(endpoint.MeterName()));
}

// Meters opened together under a hold tell the views once.
void TestProfilePolling::heldChangesComeOnce()
{
    FakeMeterSet &meters = m_fixture.MakeMeters(3);
    QVERIFY(meters.IsValid());
    QSignalSpy changes(m_mgr, &SerialPortMgr::SerialPortChange);
    m_mgr->HoldChanges();
    int ended = 0;
    QObject context;
    for (int i = 0; i < 3; ++i)
        m_mgr->OpenPortAsync(meters.Path(i), QStringLiteral("m%1").arg(i), 9600, &context,
                             [&ended](bool, const QString &) { ++ended; });
    QTRY_COMPARE(ended, 3);
    QCOMPARE(m_mgr->GetMeters().size(), 3);
    QCOMPARE(changes.count(), 0);
    m_mgr->ReleaseChanges();
    QCOMPARE(changes.count(), 1);
    QVERIFY(m_mgr->ClosePort(meters.Path(0)));
    QCOMPARE(changes.count(), 2);
}

QTEST_MAIN(TestProfilePolling)
#include "test_profilepolling.moc"
