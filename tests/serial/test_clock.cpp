// Clock faults: the system clock set back and a run across local midnight, by
// injected times (the store and the day records) and by a stepped clock that
// stamps the replies of a real polling cycle.
#include "base/logger.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "protocol/responsedecoder.h"
#include "data/dayenergy.h"
#include "data/serieskey.h"
#include "serial/serialportmgr.h"
#include "support/pollingrun.h"
#include "support/meterfixture.h"

#include "fakemeter.h"

#include <QDateTime>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <limits>

namespace {

const QDate kDay(2024, 3, 15); // no daylight-saving change near it in common zones

qint64 LocalMsecs(int dayOffset, const QTime &time)
{
    return QDateTime(kDay.addDays(dayOffset), time, Qt::LocalTime).toMSecsSinceEpoch();
}

// A clock that reads `base` at the moment it was set and runs on from there.
std::atomic<qint64> g_clockBase{0};
std::atomic<qint64> g_clockSetAt{0};

qint64 SteadyMsecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 SteppedClock()
{
    return g_clockBase.load() + (SteadyMsecs() - g_clockSetAt.load());
}

void SetClock(qint64 msecs)
{
    g_clockSetAt = SteadyMsecs();
    g_clockBase = msecs;
}

struct EnergyStep {
    int day;
    QTime time;
    int reading;
};

} // namespace

Q_DECLARE_METATYPE(QList<qint64>)
Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(QList<EnergyStep>)

class TestClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void storeRejectsPointsUntilTimePassesTheLast_data();
    void storeRejectsPointsUntilTimePassesTheLast();
    void dayRecordsAcrossClockChanges_data();
    void dayRecordsAcrossClockChanges();
    void pollingCycleWithClockSteppedBackAndOverMidnight();

private:
    MeterFixture m_fixture;
};

void TestClock::initTestCase()
{
    QVERIFY(m_fixture.Start());
}

void TestClock::cleanupTestCase()
{
    m_fixture.Reset();
}

void TestClock::storeRejectsPointsUntilTimePassesTheLast_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<int>>("statuses");
    const qint64 t = LocalMsecs(0, QTime(12, 0));
    QTest::newRow("set back a little") << QList<qint64>{1000, 2000, 1500, 2000, 2001}
                                       << QList<int>{0, 0, -3, -3, 0};
    QTest::newRow("set back an hour") << QList<qint64>{t, t + 5000, t - 3600000, t - 3595000, t + 5000, t + 5001}
                                      << QList<int>{0, 0, -3, -3, -3, 0};
    QTest::newRow("set back over midnight")
        << QList<qint64>{LocalMsecs(1, QTime(0, 0, 5)), LocalMsecs(0, QTime(23, 59, 58)), LocalMsecs(1, QTime(0, 0, 10))}
        << QList<int>{0, -3, 0};
}

void TestClock::storeRejectsPointsUntilTimePassesTheLast()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, statuses);
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const QString key = QStringLiteral("CLOCK_V");
    store->RemoveSeries(key);
    QVERIFY(store->AddSeries(key));
    QList<qint64> accepted;
    for (int i = 0; i < times.size(); ++i) {
        QCOMPARE(store->AppendPoint(key, 200 + i, times.at(i)), statuses.at(i));
        if (statuses.at(i) == 0)
            accepted << times.at(i);
    }
    QList<TimePoint> points;
    QVERIFY(store->GetPoints(key, 0, std::numeric_limits<qint64>::max(), false, points));
    QList<qint64> kept;
    for (const TimePoint &p : points)
        kept << p.msecs;
    QCOMPARE(kept, accepted);
}

void TestClock::dayRecordsAcrossClockChanges_data()
{
    QTest::addColumn<QList<EnergyStep>>("steps");
    QTest::addColumn<int>("energyDay0");
    QTest::addColumn<int>("energyDay1"); // -1: no record
    QTest::newRow("midnight") << QList<EnergyStep>{{0, QTime(23, 59, 50), 1000},
                                                   {0, QTime(23, 59, 59, 900), 1010},
                                                   {1, QTime(0, 0, 5), 1020},
                                                   {1, QTime(0, 0, 10), 1035}}
                              << 10 << 15;
    QTest::newRow("set back within the day")
        << QList<EnergyStep>{{0, QTime(13, 0), 500}, {0, QTime(14, 0), 600}, {0, QTime(13, 30), 620}} << 120 << -1;
    // The reading's time decides its day: back on day 0 it counts for day 0,
    // and day 1 keeps its record until its own time comes again.
    QTest::newRow("set back over midnight") << QList<EnergyStep>{{0, QTime(23, 59), 100},
                                                                 {1, QTime(0, 1), 150},
                                                                 {1, QTime(0, 2), 170},
                                                                 {0, QTime(23, 59, 30), 180},
                                                                 {1, QTime(0, 3), 200}}
                                            << 0 << 20;
    QTest::newRow("counter back after the clock went back")
        << QList<EnergyStep>{{0, QTime(10, 0), 900}, {0, QTime(11, 0), 960}, {0, QTime(10, 30), 300},
                             {0, QTime(11, 30), 320}}
        << 60 << -1;
}

// The day's record never drops and no day loses its record.
void TestClock::dayRecordsAcrossClockChanges()
{
    QFETCH(QList<EnergyStep>, steps);
    QFETCH(int, energyDay0);
    QFETCH(int, energyDay1);
    const QString port = QStringLiteral("CLOCK_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const int day0 = DayNumberOfMsecs(LocalMsecs(0, QTime(12, 0)));
    QMap<int, int> seen;
    for (const EnergyStep &step : steps) {
        const int day = day0 + step.day;
        const DayEnergyOutcome outcome = RecordDayEnergy(port, step.reading, std::nullopt, LocalMsecs(step.day, step.time));
        int stored = -1;
        QVERIFY(db->GetDayEnergy(port, day, stored));
        if (outcome.energy)
            QCOMPARE(stored, *outcome.energy);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            int energy = -1;
            QVERIFY2(db->GetDayEnergy(port, it.key(), energy), "a day lost its record");
            QVERIFY2(energy >= it.value(), "a day's record dropped");
        }
        seen[day] = stored;
    }
    int energy = -1;
    QVERIFY(db->GetDayEnergy(port, day0, energy));
    QCOMPARE(energy, energyDay0);
    energy = -1;
    QCOMPARE(db->GetDayEnergy(port, day0 + 1, energy), energyDay1 >= 0);
    if (energyDay1 >= 0)
        QCOMPARE(energy, energyDay1);
}

// Replies stamped by a clock that goes over midnight and then back: the store
// drops what comes before its last point, meter.db keeps both days.
void TestClock::pollingCycleWithClockSteppedBackAndOverMidnight()
{
    FakeMeter meter;
    QVERIFY(meter.OpenPty());
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenPort(meter.PortPath(), QStringLiteral("clock"), 9600));
    SetResponseClock(&SteppedClock);
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const QString port = meter.PortPath();
    const int day0 = DayNumberOfMsecs(LocalMsecs(0, QTime(12, 0)));

    struct Step {
        int day;
        QTime time;
        int reading;
        int points;  // in each series after the cycle
        int energy0; // day records after the cycle, -1: none
        int energy1;
    };
    const Step steps[] = {
        {0, QTime(23, 59, 40), 5000, 1, 0, -1},
        {0, QTime(23, 59, 50), 5030, 2, 30, -1},
        {1, QTime(0, 0, 10), 5100, 3, 30, 0},  // the new day's first reading is its baseline
        {1, QTime(0, 0, 20), 5150, 4, 30, 50},
        {1, QTime(0, 0, 15), 5160, 4, 30, 60}, // set back: points dropped, the reading still counts
        {1, QTime(0, 0, 30), 5170, 5, 30, 70}, // past the last point: accepted again
    };
    for (const Step &step : steps) {
        meter.SetEnergy(step.reading);
        SetClock(LocalMsecs(step.day, step.time));
        QVERIFY(RunPollingCycle());
        for (Quantity quantity : kCurveQuantities) {
            QList<TimePoint> points;
            QVERIFY(store->GetPoints(SeriesKey(port, quantity), 0, std::numeric_limits<qint64>::max(), false,
                                     points));
            QCOMPARE(points.size(), step.points);
        }
        int energy = -1;
        QCOMPARE(db->GetDayEnergy(port, day0, energy), step.energy0 >= 0);
        if (step.energy0 >= 0)
            QCOMPARE(energy, step.energy0);
        energy = -1;
        QCOMPARE(db->GetDayEnergy(port, day0 + 1, energy), step.energy1 >= 0);
        if (step.energy1 >= 0)
            QCOMPARE(energy, step.energy1);
    }
    SetResponseClock(nullptr);
    QVERIFY(ports->ClosePort(port));
}

QTEST_MAIN(TestClock)
#include "test_clock.moc"
