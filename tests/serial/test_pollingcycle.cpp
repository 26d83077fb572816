// The polling cycle run directly against fake meters: readings in the store,
// day energy in a real meter.db, its log lines, and the day baselines.
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/serieskey.h"
#include "data/realtimedatamgr.h"
#include "data/dayenergy.h"
#include "data/readinghistory.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include "fakebus.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <sqlite3.h>

namespace {


bool Latest(const QString &key, double &value, qint64 &msecs)
{
    return RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs);
}

std::atomic<qint64> g_clockMsecs{0};

qint64 TestClock()
{
    return g_clockMsecs.load();
}

using MeterSetup = std::function<void(FakeMeter &)>;

} // namespace

Q_DECLARE_METATYPE(MeterSetup)

class TestPollingCycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readingsLandInStoreAndDatabase();
    void restartMidDayContinuesStoredTotal();
    void silentCurrentSkipsTheRest();
    void silentMeterDoesNotHoldUpTheNext();
    void noOpenPortLogsNothing();
    void glitchForOnePollLeavesTheDayRight_data();
    void glitchForOnePollLeavesTheDayRight();
    void sixMetersOneSilent();
    void closeOrUnplugDuringTheCycle_data();
    void closeOrUnplugDuringTheCycle();
    void meterClosedOnSharedLineLeavesNoAlarm();
    void reopenedMeterContinuesLoadedHistory();
    void refusedWriteGoesWithTheNextCycle();

private:
    void OpenMeters(int count);
    // One cycle, its replies stamped one polling period after the last's, as
    // a running program's are.
    bool PollOnce();
    // One cycle in which the default meter refuses its block read, as a meter
    // without the registers between its values does: it is read with its nine
    // single reads from then on.
    void ReadWithNineReads(FakeMeter &meter);
    [[nodiscard]] QStringList LogLines() const;
    [[nodiscard]] int LinesEndingWith(const QString &message) const;
    // The energy of the meter's day as a second connection reads it from the file.
    [[nodiscard]] int EnergyInFile(const QString &meter, int day) const;

    MeterFixture m_fixture;
    SerialPortMgr *m_mgr = nullptr;
    FakeMeterSet *m_meters = nullptr;
};

void TestPollingCycle::initTestCase()
{
    // Cycles run only when a test asks for one.
    QVERIFY(m_fixture.Start());
    m_mgr = SerialPortMgr::GetInstance();
}

void TestPollingCycle::cleanup()
{
    m_fixture.Reset();
    m_meters = nullptr;
}

bool TestPollingCycle::PollOnce()
{
    const bool finished = RunPollingCycle();
    g_clockMsecs += SerialPortMgr::kPollingIntervalMs;
    return finished;
}

void TestPollingCycle::ReadWithNineReads(FakeMeter &meter)
{
    meter.SetFaultHook([](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        if (request.registerCount == 18)
            fault.exceptionCode = 0x02;
        return fault;
    });
    QVERIFY(PollOnce());
    meter.SetFaultHook(nullptr);
}

void TestPollingCycle::init()
{
    g_clockMsecs = QDateTime::currentMSecsSinceEpoch();
    SetResponseClock(&TestClock);
}

void TestPollingCycle::OpenMeters(int count)
{
    m_meters = &m_fixture.MakeMeters(count);
    QVERIFY(m_meters->IsValid());
    for (int i = 0; i < count; ++i)
        QVERIFY(m_mgr->OpenPort(m_meters->Path(i), QStringLiteral("m%1").arg(i), 9600));
}

QStringList TestPollingCycle::LogLines() const
{
    QStringList lines = FlushedLogText(m_fixture.DataDir()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

int TestPollingCycle::LinesEndingWith(const QString &message) const
{
    int count = 0;
    for (const QString &line : LogLines()) {
        if (line.endsWith(QStringLiteral("] ") + message))
            ++count;
    }
    return count;
}

int TestPollingCycle::EnergyInFile(const QString &meter, int day) const
{
    sqlite3 *db = nullptr;
    int energy = -1;
    if (sqlite3_open_v2(m_fixture.DatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        const char *sql = "SELECT energy FROM energytb WHERE metername = ? AND day = ?;";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray name = meter.toUtf8();
            sqlite3_bind_text(stmt, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 2, day);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                energy = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return energy;
}

void TestPollingCycle::readingsLandInStoreAndDatabase()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetVoltage(230.1);
    meter.SetCurrent(2.5);
    meter.SetPower(575.2);
    meter.SetEnergy(500);
    meter.SetTemperature(90); // above the meter's 80 degrees
    meter.SetFrequency(50.1);

    QSignalSpy polled(m_mgr, &SerialPortMgr::MeterPolled);
    QVERIFY(PollOnce());
    QCOMPARE(polled.count(), 1);
    const MeterReading reading = polled.first().first().value<MeterReading>();
    QCOMPARE(reading.meterName, path);
    QVERIFY(reading.online);
    QCOMPARE(reading.voltage.value_or(0), 230.1);
    QCOMPARE(reading.power.value_or(0), 575.2);
    QCOMPARE(reading.energyCount.value_or(0), 500);
    QCOMPARE(reading.dayEnergy.value_or(-1), 0);
    QCOMPARE(reading.frequency.value_or(0), 50.1);
    QCOMPARE(reading.temperature.value_or(0), 90.0);
    QVERIFY(reading.alarms.has_value() && reading.alarms->overTemperature);
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(SeriesKey(path, Quantity::Voltage), value, msecs));
    QCOMPARE(value, 230.1);
    QVERIFY(Latest(SeriesKey(path, Quantity::Current), value, msecs));
    QCOMPARE(value, 2.5);
    QVERIFY(Latest(SeriesKey(path, Quantity::Power), value, msecs));
    QCOMPARE(value, 575.2);
    QVERIFY(Latest(SeriesKey(path, Quantity::Energy), value, msecs));
    QCOMPARE(value, 500.0);
    const int firstDay = EnergyDbMgr::DayNumberOfMsecs(msecs);
    QCOMPARE(EnergyInFile(path, firstDay), 0);

    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    QVERIFY(alarms.contains(path));
    AlarmFlags expected;
    expected.overTemperature = true;
    QVERIFY(alarms.value(path) == expected);

    meter.SetEnergy(560); // 60 Wh in one period: 43 kW, within what a meter can count
    QVERIFY(PollOnce());
    QVERIFY(Latest(SeriesKey(path, Quantity::Energy), value, msecs));
    QCOMPARE(value, 560.0);
    const int secondDay = EnergyDbMgr::DayNumberOfMsecs(msecs);
    // Only a run across midnight sees a new day (with its own baseline).
    QCOMPARE(EnergyInFile(path, secondDay), secondDay == firstDay ? 60 : 0);
    QList<TimePoint> points;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetPoints(SeriesKey(path, Quantity::Voltage), 0, msecs + 1, false, points));
    QCOMPARE(points.size(), 2);
}

void TestPollingCycle::restartMidDayContinuesStoredTotal()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    const int today = EnergyDbMgr::CurrentDayNumber();
    // What an earlier run recorded today; this run has no baseline yet.
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(path, 200, today);
    m_meters->Meter(0).SetEnergy(1000);
    QVERIFY(PollOnce());
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(SeriesKey(path, Quantity::Energy), value, msecs));
    if (EnergyDbMgr::DayNumberOfMsecs(msecs) != today)
        QSKIP("the day changed during the test");
    QCOMPARE(EnergyInFile(path, today), 200);
    m_meters->Meter(0).SetEnergy(1050);
    QVERIFY(PollOnce());
    QVERIFY(Latest(SeriesKey(path, Quantity::Energy), value, msecs));
    if (EnergyDbMgr::DayNumberOfMsecs(msecs) != today)
        QSKIP("the day changed during the test");
    QCOMPARE(EnergyInFile(path, today), 250);
}

void TestPollingCycle::silentCurrentSkipsTheRest()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    ReadWithNineReads(meter);
    const int requests = meter.RequestsReceived();
    const int voltageReads = meter.RequestsFor(0x000E);
    const int currentReads = meter.RequestsFor(0x000F);
    meter.SetSilentRegister(0x000F, true);
    const QString message = QStringLiteral("query current error.serial port is ") + path;
    const int before = LinesEndingWith(message);

    QVERIFY(PollOnce());
    double value = 0;
    qint64 msecs = 0;
    // This cycle's voltage came; the current and power are the last cycle's.
    const qint64 thisCycle = g_clockMsecs - SerialPortMgr::kPollingIntervalMs;
    QVERIFY(Latest(SeriesKey(path, Quantity::Voltage), value, msecs));
    QCOMPARE(msecs, thisCycle);
    for (Quantity quantity : {Quantity::Current, Quantity::Power}) {
        QVERIFY(Latest(SeriesKey(path, quantity), value, msecs));
        QVERIFY(msecs < thisCycle);
    }
    QCOMPARE(meter.RequestsFor(0x000E), voltageReads + 1);
    QCOMPARE(meter.RequestsFor(0x000F), currentReads + 1);
    QCOMPARE(meter.RequestsReceived(), requests + 2);
    QCOMPARE(LinesEndingWith(message), before + 1);
}

void TestPollingCycle::silentMeterDoesNotHoldUpTheNext()
{
    OpenMeters(2);
    FakeMeter &silent = m_meters->Meter(0);
    FakeMeter &answering = m_meters->Meter(1);
    silent.SetSilent(true);
    ReadWithNineReads(answering);
    const QString silentMessage = QStringLiteral("query voltage error.serial port is ") + m_meters->Path(0);
    const int before = LinesEndingWith(silentMessage);
    const int silentRequests = silent.RequestsReceived();
    std::map<std::uint16_t, int> reads;
    for (std::uint16_t reg : {0x000E, 0x000F, 0x0011, 0x0017, 0x001F})
        reads[reg] = answering.RequestsFor(reg);

    QVERIFY(PollOnce());
    QCOMPARE(silent.RequestsReceived(), silentRequests + 1);
    for (std::uint16_t reg : {0x000E, 0x000F, 0x0011, 0x0017, 0x001F})
        QCOMPARE(answering.RequestsFor(reg), reads[reg] + 1);
    for (Quantity quantity : kCurveQuantities) {
        double value = 0;
        qint64 msecs = 0;
        QVERIFY(Latest(SeriesKey(m_meters->Path(1), quantity), value, msecs));
        QVERIFY(!Latest(SeriesKey(m_meters->Path(0), quantity), value, msecs));
    }
    QCOMPARE(LinesEndingWith(silentMessage), before + 1);
    QCOMPARE(LinesEndingWith(QStringLiteral("query voltage error.serial port is ") + m_meters->Path(1)), 0);
}

void TestPollingCycle::noOpenPortLogsNothing()
{
    QVERIFY(m_mgr->GetAliasList().isEmpty());
    const QStringList before = LogLines();
    QVERIFY(PollOnce());
    QCOMPARE(LogLines(), before);
}

void TestPollingCycle::glitchForOnePollLeavesTheDayRight_data()
{
    QTest::addColumn<MeterSetup>("glitch");
    QTest::addColumn<MeterSetup>("heal");
    const MeterSetup noHook = [](FakeMeter &m) { m.SetFaultHook(nullptr); };
    const auto onEnergy = [](FakeMeterReplyFault fault) {
        return MeterSetup([fault](FakeMeter &m) {
            m.SetFaultHook([fault](const ModbusRequest &request) {
                return request.firstRegister == 0x0017 ? fault : FakeMeterReplyFault();
            });
        });
    };
    FakeMeterReplyFault foreign;
    foreign.foreignAddress = 5;
    FakeMeterReplyFault otherRegister;
    otherRegister.dataFromRegister = 0x000F; // the current, 9.149 A: 9149 counts
    QTest::newRow("count read as 0") << MeterSetup([](FakeMeter &m) { m.SetEnergy(0); }) << noHook;
    QTest::newRow("spike") << MeterSetup([](FakeMeter &m) { m.SetEnergy(858993518); }) << noHook;
    QTest::newRow("another device's reply") << onEnergy(foreign) << noHook;
    QTest::newRow("another register's data") << onEnergy(otherRegister) << noHook;
}

// One wrong energy reading, then the true count again: the day's record and
// the energy curve go on as if it had never come.
void TestPollingCycle::glitchForOnePollLeavesTheDayRight()
{
    QFETCH(MeterSetup, glitch);
    QFETCH(MeterSetup, heal);
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    // The glitches strike the energy's own read: the meter read the nine ways.
    meter.SetBlockReads(false);
    meter.SetPower(2200);
    meter.SetCurrent(9.149);
    g_clockMsecs = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
    const int day = EnergyDbMgr::DayNumberOfMsecs(g_clockMsecs);

    const struct {
        int count; // -1: the glitch
        int recorded;
    } polls[] = {{1000, 0}, {1003, 3}, {-1, 3}, {1009, 9}, {1012, 12}, {1015, 15}};
    for (const auto &poll : polls) {
        if (poll.count < 0) {
            glitch(meter);
        } else {
            heal(meter);
            meter.SetEnergy(poll.count);
        }
        QVERIFY(PollOnce());
        QCOMPARE(EnergyInFile(path, day), poll.recorded);
    }
    QList<TimePoint> points;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetPoints(SeriesKey(path, Quantity::Energy), 0, std::numeric_limits<qint64>::max(), false,
                                                      points));
    QList<double> energies;
    for (const TimePoint &point : points)
        energies << point.value;
    QCOMPARE(energies, (QList<double>{1000, 1003, 1009, 1012, 1015}));
    // Stored once a cycle; the held-back count is no stored energy either.
    QList<ReadingRow> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetReadings(path, 0, std::numeric_limits<qint64>::max(), rows));
    QStringList stored;
    for (const ReadingRow &row : rows) {
        stored << (row.energy ? QString::number(*row.energy) : QStringLiteral("-"));
        QCOMPARE(row.power.value_or(0), 2200.0);
    }
    QCOMPARE(stored, (QStringList{"1000", "1003", "-", "1009", "1012", "1015"}));
}

// The last day loaded at start-up, the meter opened, a cycle, reopened, a
// cycle: one curve throughout, in the store and in meter.db.
void TestPollingCycle::reopenedMeterContinuesLoadedHistory()
{
    m_meters = &m_fixture.MakeMeters(1);
    const QString path = m_meters->Path(0);
    const qint64 now = g_clockMsecs;
    CycleWrites history;
    for (int i = 1; i <= 3; ++i) {
        ReadingRow row;
        row.msecs = now - i * 3600 * 1000LL;
        row.voltage = 200.0 + i;
        row.energy = 900 - i;
        history.AddReading(path, row);
    }
    QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(history));
    QCOMPARE(LoadRecentReadings(now), 1);

    m_meters->Meter(0).SetVoltage(230.0);
    m_meters->Meter(0).SetEnergy(1000);
    QVERIFY(m_mgr->OpenPort(path, QStringLiteral("m0"), 9600));
    QVERIFY(PollOnce());
    QVERIFY(m_mgr->OpenPort(path, QStringLiteral("m0"), 19200));
    m_meters->Meter(0).SetVoltage(231.0);
    QVERIFY(PollOnce());

    QList<TimePoint> points;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetPoints(SeriesKey(path, Quantity::Voltage), 0,
                                                      std::numeric_limits<qint64>::max(), false, points));
    QList<double> volts;
    for (const TimePoint &point : points)
        volts << point.value;
    QCOMPARE(volts, (QList<double>{203, 202, 201, 230, 231}));
    QList<ReadingRow> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetReadings(path, 0, std::numeric_limits<qint64>::max(), rows));
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.last().voltage.value_or(0), 231.0);
    QCOMPARE(rows.last().energy.value_or(0), 1000);
}

void TestPollingCycle::sixMetersOneSilent()
{
    OpenMeters(6);
    m_meters->Meter(2).SetSilent(true);
    for (int i = 0; i < 6; ++i)
        m_meters->Meter(i).SetVoltage(220.0 + i);
    QVERIFY(PollOnce());
    for (int i = 0; i < 6; ++i) {
        double value = 0;
        qint64 msecs = 0;
        MeterStatus status;
        QVERIFY(RealtimeDataMgr::GetInstance()->GetMeterStatus(m_meters->Path(i), status));
        if (i == 2) {
            QVERIFY(!Latest(SeriesKey(m_meters->Path(i), Quantity::Voltage), value, msecs));
            QVERIFY(!status.online);
            continue;
        }
        QVERIFY(Latest(SeriesKey(m_meters->Path(i), Quantity::Voltage), value, msecs));
        QCOMPARE(value, 220.0 + i);
        QVERIFY(status.online);
        QVERIFY(status.frequency.has_value());
        QVERIFY(status.temperature.has_value());
    }
}

void TestPollingCycle::closeOrUnplugDuringTheCycle_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("port closed") << false;
    QTest::newRow("adapter pulled out") << true;
}

// The cycle still ends, the other meter gets its readings, and a closed port
// leaves no status behind.
void TestPollingCycle::closeOrUnplugDuringTheCycle()
{
    QFETCH(bool, unplug);
    OpenMeters(2);
    FakeMeter &slow = m_meters->Meter(0);
    slow.SetReplyDelay(150);
    CycleEndCount finished;
    m_mgr->PollNow();
    QTRY_VERIFY_WITH_TIMEOUT(slow.RequestsReceived() >= 1, 5000);
    if (unplug)
        slow.Close();
    else
        QVERIFY(m_mgr->ClosePort(m_meters->Path(0)));
    QTRY_VERIFY_WITH_TIMEOUT(finished.Count() >= 1, 10000);
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(SeriesKey(m_meters->Path(1), Quantity::Energy), value, msecs));
    MeterStatus status;
    QCOMPARE(RealtimeDataMgr::GetInstance()->GetMeterStatus(m_meters->Path(0), status), unplug);
    if (unplug)
        QVERIFY(!status.online);
}

// A meter closed while its reads are on a line other meters keep open still
// gets its replies; the cycle stores none of its state, alarm flags included.
void TestPollingCycle::meterClosedOnSharedLineLeavesNoAlarm()
{
    FakeMeter closed;
    FakeMeter kept;
    closed.SetTemperature(90); // above the meter's 80 degrees
    closed.SetReplyDelay(150);
    kept.SetAddress(7);
    kept.SetTemperature(90);
    FakeBus bus;
    bus.Attach(closed);
    bus.Attach(kept);
    QVERIFY(bus.OpenPty());
    const MeterEndpoint closedEndpoint = SerialEndpoint(bus.PortPath(), 9600, 2);
    const MeterEndpoint keptEndpoint = SerialEndpoint(bus.PortPath(), 9600, 7);
    m_fixture.Forget(closedEndpoint.MeterName());
    QVERIFY(m_mgr->OpenMeter(closedEndpoint, QStringLiteral("closed")));
    QVERIFY(m_mgr->OpenMeter(keptEndpoint, QStringLiteral("kept")));

    CycleEndCount finished;
    m_mgr->PollNow();
    QTRY_VERIFY_WITH_TIMEOUT(closed.RequestsReceived() >= 1, 5000);
    QVERIFY(m_mgr->ClosePort(closedEndpoint.MeterName()));
    QTRY_VERIFY_WITH_TIMEOUT(finished.Count() >= 1, 15000);
    // The line went on: the closed meter was read to the end all the same.
    QCOMPARE(closed.RequestsReceived(), kept.RequestsReceived());
    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    QVERIFY(alarms.value(keptEndpoint.MeterName()).overTemperature);
    QVERIFY(!alarms.contains(closedEndpoint.MeterName()));
    MeterStatus status;
    QVERIFY(!RealtimeDataMgr::GetInstance()->GetMeterStatus(closedEndpoint.MeterName(), status));
}

// Another program holding meter.db (a backup, a scanner) makes a cycle's
// write fail; its readings and day energy go with the next one that succeeds.
void TestPollingCycle::refusedWriteGoesWithTheNextCycle()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    g_clockMsecs = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
    const int day = EnergyDbMgr::DayNumberOfMsecs(g_clockMsecs);
    meter.SetEnergy(2000);
    QVERIFY(PollOnce());

    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(m_fixture.DatabasePath().toUtf8().constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int count : {2004, 2009}) {
        meter.SetEnergy(count);
        QVERIFY(PollOnce());
    }
    QCOMPARE(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(LinesEndingWith(QStringLiteral("writing the readings of a cycle to meter.db failed")), 2);
    meter.SetEnergy(2015);
    QVERIFY(PollOnce());

    QList<ReadingRow> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetReadings(path, 0, std::numeric_limits<qint64>::max(), rows));
    QStringList stored;
    for (const ReadingRow &row : rows)
        stored << QString::number(row.energy.value_or(-1));
    QCOMPARE(stored, (QStringList{"2000", "2004", "2009", "2015"}));
    QCOMPARE(EnergyInFile(path, day), 15);
}

QTEST_GUILESS_MAIN(TestPollingCycle)
#include "test_pollingcycle.moc"
