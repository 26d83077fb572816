// Stored readings: the cycle's transaction, reading back across a restart,
// the fold to 10-minute rows, the pruning bounds, the history reads and the
// start-up loading into the store; and a writer killed in its transaction.
#include "data/dayenergy.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "sqlfile.h"
#include "support/readingrow.h"
#include "support/testdatadir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <cstdio>
#include <optional>

using Rows = QList<ReadingRow>;
Q_DECLARE_METATYPE(Rows)

namespace {

const char kWriterEnv[] = "METER_READINGS_WRITER";
const QStringList kMeters{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB0"),
                          QStringLiteral("车间"), QStringLiteral("COM5"), QStringLiteral("COM6")};
// 2024-05-01T00:00:00Z, a multiple of ten minutes.
constexpr qint64 kT0 = 1714521600000LL;
constexpr qint64 kMinute = 60000;

EnergyDbMgr *Db()
{
    return EnergyDbMgr::GetInstance();
}

QString Text(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 15) : QStringLiteral("-");
}

QString Text(const ReadingRow &row)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(row.msecs)
        .arg(Text(row.voltage), Text(row.current), Text(row.power),
             row.energy ? QString::number(*row.energy) : QStringLiteral("-"));
}

QStringList Texts(const Rows &rows)
{
    QStringList texts;
    for (const ReadingRow &row : rows)
        texts << Text(row);
    return texts;
}

bool Write(const QString &meter, const Rows &rows)
{
    CycleWrites writes;
    for (const ReadingRow &row : rows)
        writes.AddReading(meter, row);
    return Db()->WriteCycle(writes);
}

// The 10-minute statistics of one quantity, counted here with plain loops.
SlotStats Expected(const Rows &rows, qint64 slot, std::optional<double> ReadingRow::*field)
{
    SlotStats stats;
    double sum = 0;
    for (const ReadingRow &row : rows) {
        const std::optional<double> &value = row.*field;
        if (row.msecs < slot || row.msecs >= slot + kTenMinuteMsecs || !value)
            continue;
        stats.min = stats.count == 0 ? *value : qMin(stats.min, *value);
        stats.max = stats.count == 0 ? *value : qMax(stats.max, *value);
        sum += *value;
        ++stats.count;
    }
    stats.mean = stats.count ? sum / stats.count : 0;
    return stats;
}

void CompareStats(const SlotStats &actual, const SlotStats &expected, const char *what)
{
    QVERIFY2(actual.count == expected.count, what);
    if (expected.count == 0)
        return;
    QVERIFY2(actual.min == expected.min, what); // min and max are values read, exactly
    QVERIFY2(actual.max == expected.max, what);
    QVERIFY2(qAbs(actual.mean - expected.mean) <= 1e-9 * qMax(1.0, qAbs(expected.mean)), what);
}

// Child mode: six meters' cycles with their day energy, one transaction a
// cycle, until killed; prints each cycle number once it is committed.
int RunWriter(const QByteArray &path, qint64 firstCycle)
{
    if (Db()->Open(path) != 0)
        return 2;
    for (qint64 cycle = firstCycle;; ++cycle) {
        CycleWrites writes;
        for (const QString &meter : kMeters) {
            writes.AddReading(meter, MakeReading(kT0 + cycle * 5000, 230.0, 1.0, static_cast<double>(cycle),
                                         static_cast<qint32>(cycle)));
            writes.SetDayEnergy(meter, 19844, static_cast<int>(cycle));
        }
        if (!Db()->WriteCycle(writes))
            return 3;
        std::printf("%lld\n", static_cast<long long>(cycle));
        std::fflush(stdout);
    }
}

} // namespace

class TestReadingHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void heldWritesDropTheOldestFirst();

    void readingsWrittenAndReadBackAcrossRestart();
    void startUpLoadsTheLastDayInFrontOfLivePoints();
    void longRangeReadWholeAcrossSlices_data();
    void longRangeReadWholeAcrossSlices();
    void foldIsExactAndIdempotent_data();
    void foldIsExactAndIdempotent();
    void pruningBounds_data();
    void pruningBounds();
    void historyFromRawOrTenMinuteRows_data();
    void historyFromRawOrTenMinuteRows();
    void cycleDayEnergyReadsPendingBeforeFile();
    void killedWriterLosesAtMostItsCycle();

private:
    [[nodiscard]] QString DbPath() const { return m_dir.Path() + QStringLiteral("/meter.db"); }

    TestDataDir m_dir;
};

void TestReadingHistory::initTestCase()
{
    QVERIFY(m_dir.IsValid());
    QCOMPARE(Db()->Open(QFile::encodeName(DbPath())), 0);
}

void TestReadingHistory::cleanup()
{
    for (const QString &meter : kMeters) {
        QVERIFY(Db()->DeleteReadings(meter));
        QVERIFY(Db()->DeleteDayRecords(meter));
        RealtimeDataMgr::GetInstance()->RemoveMeterSeries(meter);
    }
    SetReadingSpans(ReadingSpans());
    ForgetAllDayEnergyStates();
}

void TestReadingHistory::readingsWrittenAndReadBackAcrossRestart()
{
    const Rows first{MakeReading(kT0, 230.1, 2.5, 575.25, 1000), MakeReading(kT0 + 5000, 229.9, std::nullopt, std::nullopt, 1001)};
    const Rows second{MakeReading(kT0 + 1000, 231.0, 0.0, 0.0, std::nullopt)};
    CycleWrites writes;
    for (const ReadingRow &row : first)
        writes.AddReading(kMeters[0], row);
    for (const ReadingRow &row : second)
        writes.AddReading(kMeters[3], row);
    writes.SetDayEnergy(kMeters[0], 19844, 7);
    writes.SetDayEnergy(kMeters[0], 19844, 9); // the later value of the same day wins
    QVERIFY(Db()->WriteCycle(writes));

    Db()->Close();
    QCOMPARE(Db()->Open(QFile::encodeName(DbPath())), 0);
    Rows rows;
    QVERIFY(Db()->GetReadings(kMeters[0], kT0, kT0 + 5001, rows));
    QCOMPARE(Texts(rows), Texts(first));
    QVERIFY(Db()->GetReadings(kMeters[3], 0, kT0 + kDayMsecs, rows));
    QCOMPARE(Texts(rows), Texts(second));
    // The range's end is excluded, its start included.
    QVERIFY(Db()->GetReadings(kMeters[0], kT0, kT0 + 5000, rows));
    QCOMPARE(rows.size(), 1);
    int energy = 0;
    QVERIFY(Db()->GetDayEnergy(kMeters[0], 19844, energy));
    QCOMPARE(energy, 9);
    QCOMPARE(QueryOther(DbPath(), "SELECT COUNT(*) FROM energytb WHERE metername = 'COM1';"), QStringList{"1"});
    QStringList meters;
    QVERIFY(Db()->GetMetersWithReadings(kT0 + 1000, meters));
    QCOMPARE(meters, (QStringList{kMeters[0], kMeters[3]}));
    QVERIFY(Db()->GetMetersWithReadings(kT0 + 2000, meters));
    QCOMPARE(meters, QStringList{kMeters[0]});
}

void TestReadingHistory::longRangeReadWholeAcrossSlices_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sameTimeFrom"); // rows from here on share one time with the next ten
    QTest::newRow("fewer than a slice") << 999 << -1;
    QTest::newRow("exactly a slice") << 1000 << -1;
    QTest::newRow("a day of one meter") << 17280 << -1;
    QTest::newRow("equal times across a slice's end") << 2500 << 995;
    QTest::newRow("equal times from a range's start") << 1200 << 0;
}

// The rows of a range come whole and in order however many slices they take.
void TestReadingHistory::longRangeReadWholeAcrossSlices()
{
    QFETCH(int, count);
    QFETCH(int, sameTimeFrom);
    Rows rows;
    for (int i = 0; i < count; ++i) {
        const bool same = sameTimeFrom >= 0 && i >= sameTimeFrom && i <= sameTimeFrom + 10;
        const qint64 msecs = kT0 + 5000LL * (same ? sameTimeFrom : i);
        rows << MakeReading(msecs, 200.0 + i % 500 / 10.0, 1.0 + i % 97 / 100.0, static_cast<double>(i), i);
    }
    // Another meter's rows in the same times must not come with them.
    QVERIFY(Write(kMeters[4], Rows{MakeReading(kT0 + 2500, 1, 1, 1, 1)}));
    QVERIFY(Write(kMeters[5], rows));
    Rows read;
    QVERIFY(Db()->GetReadings(kMeters[5], kT0, kT0 + 5000LL * count, read));
    QCOMPARE(Texts(read), Texts(rows));
    // A range starting inside the run of equal times takes the whole run.
    if (sameTimeFrom > 0) {
        QVERIFY(Db()->GetReadings(kMeters[5], kT0 + 5000LL * sameTimeFrom, kT0 + 5000LL * count, read));
        QCOMPARE(Texts(read), Texts(rows.mid(sameTimeFrom)));
    }
}

void TestReadingHistory::startUpLoadsTheLastDayInFrontOfLivePoints()
{
    const qint64 now = kT0 + 3 * kDayMsecs;
    Rows rows;
    for (qint64 t = now - kDayMsecs - 10 * kMinute; t <= now; t += 5 * kMinute)
        rows << MakeReading(t, 220.0 + (t / kMinute) % 7, 1.5, 300.0, static_cast<qint32>(t / kMinute));
    QVERIFY(Write(kMeters[1], rows));
    QVERIFY(Write(kMeters[2], Rows{MakeReading(now - kDayMsecs - 1, 230.0, 1.0, 1.0, 1)})); // older than a day: not loaded
    // A meter opened before the history came already has a live point.
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->AddMeterSeries(kMeters[1]);
    QCOMPARE(store->AppendPoint(SeriesKey(kMeters[1], Quantity::Voltage), 240.0, now + 5000), 0);

    QCOMPARE(LoadRecentReadings(now), 1);
    QList<TimePoint> points;
    QVERIFY(store->GetPoints(SeriesKey(kMeters[1], Quantity::Voltage), 0, now + kDayMsecs, false, points));
    int expected = 0;
    for (const ReadingRow &row : rows)
        expected += row.msecs >= now - kDayMsecs ? 1 : 0;
    QCOMPARE(points.size(), expected + 1);
    QCOMPARE(points.first().msecs, rows[2].msecs);
    QCOMPARE(points.first().value, *rows[2].voltage);
    QCOMPARE(points.last().value, 240.0);
    QVERIFY(store->GetPoints(SeriesKey(kMeters[1], Quantity::Energy), 0, now + kDayMsecs, false, points));
    QCOMPARE(points.size(), expected);
    QCOMPARE(points.last().value, static_cast<double>(*rows.last().energy));
    // New readings go on after the loaded ones; a second load adds nothing.
    QCOMPARE(store->AppendPoint(SeriesKey(kMeters[1], Quantity::Power), 1.0, now + 5000), 0);
    QCOMPARE(LoadRecentReadings(now), 1);
    QVERIFY(store->GetPoints(SeriesKey(kMeters[1], Quantity::Power), 0, now + kDayMsecs, false, points));
    QCOMPARE(points.size(), expected + 1);
    QVERIFY(!store->GetPoints(SeriesKey(kMeters[2], Quantity::Voltage), 0, now, false, points));
}

void TestReadingHistory::foldIsExactAndIdempotent_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<Rows>("late"); // written after the first fold, folded into the same slotStarts

    Rows oneSlot;
    for (int i = 0; i < 120; ++i)
        oneSlot << MakeReading(kT0 + i * 5000, 230.0 + (i * 37 % 11) / 10.0, 0.1 * (i % 9), 1000.0 / (i + 1), 5000 + i);
    QTest::newRow("one slot, 5 s readings") << oneSlot << Rows{};

    Rows gaps{MakeReading(kT0, 230.0, std::nullopt, 5.0, 10), MakeReading(kT0 + 1000, std::nullopt, 1.0, std::nullopt, std::nullopt),
              MakeReading(kT0 + kTenMinuteMsecs - 1, 228.5, 2.0, 7.5, std::nullopt),
              MakeReading(kT0 + kTenMinuteMsecs, 232.0, 3.0, 9.0, 12), MakeReading(kT0 + 3 * kTenMinuteMsecs + 7, 1.0, 1.0, 1.0, 13)};
    QTest::newRow("missing values and slot edges") << gaps << Rows{};

    QTest::newRow("late readings merged into a folded slot")
        << Rows{MakeReading(kT0 + 1000, 230.0, 1.0, 100.0, 20), MakeReading(kT0 + 2000, 232.0, 3.0, 300.0, 21)}
        << Rows{MakeReading(kT0 + 1500, 226.0, 2.0, 50.0, 22), MakeReading(kT0 + 2500, std::nullopt, 9.0, std::nullopt, std::nullopt)};
    QTest::newRow("one late reading into a slot of three")
        << Rows{MakeReading(kT0 + 1000, 230.0, 1.0, 100.0, 20), MakeReading(kT0 + 2000, 230.0, 1.0, 100.0, 21),
                MakeReading(kT0 + 3000, 230.0, 1.0, 100.0, 22)}
        << Rows{MakeReading(kT0 + 4000, 210.0, 5.0, 500.0, 23)};
    QTest::newRow("late readings into an empty quantity")
        << Rows{MakeReading(kT0 + 1000, std::nullopt, 1.0, std::nullopt, std::nullopt)}
        << Rows{MakeReading(kT0 + 1500, 226.0, 2.0, 50.0, 22)};
}

void TestReadingHistory::foldIsExactAndIdempotent()
{
    QFETCH(Rows, rows);
    QFETCH(Rows, late);
    const QString meter = kMeters[4];
    const qint64 before = kT0 + kDayMsecs;
    QVERIFY(Write(meter, rows));
    QCOMPARE(Db()->FoldReadings(meter, before), qint64(rows.size()));
    const Rows all = rows + late;
    if (!late.isEmpty()) {
        QVERIFY(Write(meter, late));
        // Read past the raw span before the late readings are folded: the
        // folded rows and the unfolded readings of the same slots merged.
        HistoryRange range;
        QVERIFY(ReadHistory(meter, kT0, before, before + 30 * kDayMsecs, range));
        QVERIFY(range.folded);
        for (const TenMinuteRow &row : qAsConst(range.tenMinute)) {
            CompareStats(row.voltage, Expected(all, row.msecs, &ReadingRow::voltage), "merged voltage");
            CompareStats(row.current, Expected(all, row.msecs, &ReadingRow::current), "merged current");
            CompareStats(row.power, Expected(all, row.msecs, &ReadingRow::power), "merged power");
        }
        QCOMPARE(Db()->FoldReadings(meter, before), qint64(late.size()));
    }
    QCOMPARE(Db()->FoldReadings(meter, before), qint64(0)); // nothing left: nothing changes

    Rows raw;
    QVERIFY(Db()->GetReadings(meter, 0, before * 2, raw));
    QVERIFY(raw.isEmpty());
    QList<TenMinuteRow> folded;
    QVERIFY(Db()->GetTenMinuteRows(meter, 0, before, folded));
    QList<qint64> slotStarts;
    for (const ReadingRow &row : all) {
        const qint64 slot = row.msecs - row.msecs % kTenMinuteMsecs;
        if (!slotStarts.contains(slot))
            slotStarts << slot;
    }
    std::sort(slotStarts.begin(), slotStarts.end());
    QCOMPARE(folded.size(), slotStarts.size());
    for (int i = 0; i < slotStarts.size(); ++i) {
        const TenMinuteRow &row = folded[i];
        QCOMPARE(row.msecs, slotStarts[i]);
        CompareStats(row.voltage, Expected(all, slotStarts[i], &ReadingRow::voltage), "voltage");
        CompareStats(row.current, Expected(all, slotStarts[i], &ReadingRow::current), "current");
        CompareStats(row.power, Expected(all, slotStarts[i], &ReadingRow::power), "power");
        // The slot's last accepted count: of the late readings when they brought one.
        std::optional<qint32> energy;
        for (const Rows &batch : {rows, late}) {
            std::optional<qint32> last;
            qint64 lastMsecs = -1;
            for (const ReadingRow &r : batch) {
                if (r.energy && r.msecs >= slotStarts[i] && r.msecs < slotStarts[i] + kTenMinuteMsecs && r.msecs > lastMsecs) {
                    last = r.energy;
                    lastMsecs = r.msecs;
                }
            }
            if (last)
                energy = last;
        }
        QCOMPARE(row.energy.has_value(), energy.has_value());
        QCOMPARE(row.energy.value_or(-1), energy.value_or(-1));
    }
}

void TestReadingHistory::pruningBounds_data()
{
    QTest::addColumn<int>("rawDays");
    QTest::addColumn<int>("tenMinuteDays");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("rawKept");    // of raw readings at kT0 + k minutes, k = 0..59
    QTest::addColumn<int>("slotsKept");  // of the 10-minute rows they fold to and the older ones

    // Raw readings: one a minute over kT0 .. kT0 + 59 min; 10-minute rows: one
    // a day for 10 days before kT0 (at kT0 - d days, d = 1..10).
    const qint64 day = kDayMsecs;
    QTest::newRow("all within both spans") << 7 << 30 << kT0 + day << 60 << 10;
    QTest::newRow("raw span ends at a slot start: its slot stays raw")
        << 1 << 30 << kT0 + day + 30 * kMinute << 30 << 13;
    QTest::newRow("raw span ends inside a slot: the whole slot stays raw")
        << 1 << 30 << kT0 + day + 35 * kMinute << 30 << 13;
    QTest::newRow("raw span ends 1 ms before the next slot: still raw")
        << 1 << 30 << kT0 + day + 40 * kMinute - 1 << 30 << 13;
    QTest::newRow("raw span ends at the next slot: that slot folded") << 1 << 30 << kT0 + day + 40 * kMinute << 20 << 14;
    QTest::newRow("10-minute span ends exactly at a row: kept") << 7 << 5 << kT0 << 60 << 5;
    QTest::newRow("10-minute span 1 ms past a row: dropped") << 7 << 5 << kT0 + 1 << 60 << 4;
    QTest::newRow("everything older than both") << 1 << 1 << kT0 + 2 * day + kMinute << 0 << 0;
}

void TestReadingHistory::pruningBounds()
{
    QFETCH(int, rawDays);
    QFETCH(int, tenMinuteDays);
    QFETCH(qint64, now);
    QFETCH(int, rawKept);
    QFETCH(int, slotsKept);
    const QString meter = kMeters[5];
    Rows rows;
    for (int k = 0; k < 60; ++k)
        rows << MakeReading(kT0 + k * kMinute, 230.0, 1.0, 2.0, k);
    QVERIFY(Write(meter, rows));
    // Older rows folded as a running program would have.
    for (int d = 10; d >= 1; --d) {
        QVERIFY(Write(meter, Rows{MakeReading(kT0 - d * kDayMsecs, 220.0, 1.0, 1.0, -d)}));
        QCOMPARE(Db()->FoldReadings(meter, kT0), qint64(1));
    }

    SetReadingSpans(ReadingSpans{rawDays, tenMinuteDays});
    QVERIFY(MaintainReadings(now));
    QVERIFY(MaintainReadings(now)); // again: the same rows
    Rows raw;
    QVERIFY(Db()->GetReadings(meter, 0, now + kDayMsecs, raw));
    QCOMPARE(raw.size(), rawKept);
    if (rawKept > 0) {
        QCOMPARE(raw.last().msecs, kT0 + 59 * kMinute);
        QCOMPARE(raw.first().msecs % kTenMinuteMsecs, qint64(0)); // only whole slotStarts are folded
    }
    QList<TenMinuteRow> folded;
    QVERIFY(Db()->GetTenMinuteRows(meter, 0, now + kDayMsecs, folded));
    QCOMPARE(folded.size(), slotsKept);
    for (const TenMinuteRow &row : folded) {
        QVERIFY(row.msecs >= now - tenMinuteDays * kDayMsecs);
        QVERIFY(raw.isEmpty() || row.msecs + kTenMinuteMsecs <= raw.first().msecs);
    }
}

void TestReadingHistory::historyFromRawOrTenMinuteRows_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("folded");
    QTest::addColumn<int>("points");

    // Readings every minute over kT0 .. kT0 + 2 h, the first hour folded.
    QTest::newRow("range within the raw span: raw") << kT0 + 2 * kDayMsecs << false << 60;
    QTest::newRow("range older than the raw span: 10-minute rows, the unfolded part folded on the way")
        << kT0 + 8 * kDayMsecs << true << 12;
}

void TestReadingHistory::historyFromRawOrTenMinuteRows()
{
    QFETCH(qint64, now);
    QFETCH(bool, folded);
    QFETCH(int, points);
    const QString meter = kMeters[0];
    Rows rows;
    for (int k = 0; k < 120; ++k)
        rows << MakeReading(kT0 + k * kMinute, 200.0 + k, 1.0, k % 2 ? 10.0 : 20.0, 100 + k);
    QVERIFY(Write(meter, rows));
    QCOMPARE(Db()->FoldReadings(meter, kT0 + 60 * kMinute), qint64(60));

    HistoryRange range;
    QVERIFY(ReadHistory(meter, kT0, kT0 + 120 * kMinute, now, range));
    QCOMPARE(range.folded, folded);
    const QList<TimePoint> voltage = CurvePoints(range, Quantity::Voltage);
    QCOMPARE(voltage.size(), points);
    if (folded) {
        for (int slot = 0; slot < points; ++slot) {
            QCOMPARE(voltage[slot].msecs, kT0 + slot * kTenMinuteMsecs + kTenMinuteMsecs / 2);
            QCOMPARE(voltage[slot].value, 200.0 + slot * 10 + 4.5);
            QCOMPARE(range.tenMinute[slot].power.min, 10.0);
            QCOMPARE(range.tenMinute[slot].power.max, 20.0);
        }
        QCOMPARE(CurvePoints(range, Quantity::Energy).last().value, 100.0 + 119);
    } else {
        QCOMPARE(voltage.first().value, 260.0);
        QCOMPARE(voltage.first().msecs, kT0 + 60 * kMinute);
    }
}

void TestReadingHistory::cycleDayEnergyReadsPendingBeforeFile()
{
    const QString meter = kMeters[1];
    const qint64 t0 = kT0 + 8 * 3600 * 1000LL;
    const int day = EnergyDbMgr::DayNumberOfMsecs(t0);
    QVERIFY(Db()->UpsertDayEnergy(meter, 50, day)); // an earlier run's total
    CycleWrites writes;
    QCOMPARE(RecordDayEnergy(meter, 1000, 500.0, t0, writes).energy.value_or(-1), 50);
    QCOMPARE(RecordDayEnergy(meter, 1010, 500.0, t0 + 5000, writes).energy.value_or(-1), 60);
    QCOMPARE(writes.PendingDayEnergy(meter, day).value_or(-1), 60);
    int energy = 0;
    QVERIFY(Db()->GetDayEnergy(meter, day, energy));
    QCOMPARE(energy, 50); // nothing written before the cycle's transaction
    // A held-back reading queues nothing.
    QVERIFY(IsHeldBack(RecordDayEnergy(meter, 3, 500.0, t0 + 10000, writes).verdict));
    QCOMPARE(writes.PendingDayEnergy(meter, day).value_or(-1), 60);
    QVERIFY(Db()->WriteCycle(writes));
    QVERIFY(Db()->GetDayEnergy(meter, day, energy));
    QCOMPARE(energy, 60);
}

void TestReadingHistory::killedWriterLosesAtMostItsCycle()
{
    const QString path = m_dir.Path() + QStringLiteral("/killed.db");
    qint64 next = 0;
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kWriterEnv), path + QLatin1Char('|') + QString::number(next));
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), QStringList());
        // Killed after a few committed cycles, at a moment of its own.
        const int cycles = 3 + QRandomGenerator::global()->bounded(40);
        qint64 committed = -1;
        int seen = 0;
        while (seen < cycles) {
            if (!writer.canReadLine())
                QVERIFY(writer.waitForReadyRead(10000));
            while (writer.canReadLine()) {
                committed = writer.readLine().trimmed().toLongLong();
                ++seen;
            }
        }
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(5000));
        while (writer.canReadLine())
            committed = writer.readLine().trimmed().toLongLong();

        QCOMPARE(QueryOther(path, "PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
        // Every cycle whole or not there; all reported ones there, and at most
        // the one in flight beyond them.
        QCOMPARE(QueryOther(path, "SELECT COUNT(*) FROM (SELECT ts FROM readings GROUP BY ts HAVING COUNT(*) != 6);"),
                 QStringList{"0"});
        const QStringList last = QueryOther(path, "SELECT CAST(MAX(power) AS INTEGER), COUNT(DISTINCT ts) FROM readings;");
        QCOMPARE(last.size(), 1);
        const qint64 stored = last.first().section(QLatin1Char('|'), 0, 0).toLongLong();
        QVERIFY2(stored == committed || stored == committed + 1, qPrintable(QStringLiteral("%1 after %2").arg(stored).arg(committed)));
        QCOMPARE(last.first().section(QLatin1Char('|'), 1, 1).toLongLong(), stored + 1);
        // The day energy committed with the same cycle's readings.
        QCOMPARE(QueryOther(path, "SELECT DISTINCT energy FROM energytb;"), QStringList{QString::number(stored)});
        next = stored + 1;
    }
}

// Writes held while meter.db refuses them are bounded by dropping the oldest
// readings; the day energies, each the day's latest, stay.
void TestReadingHistory::heldWritesDropTheOldestFirst()
{
    CycleWrites writes;
    for (int i = 0; i < 5; ++i)
        writes.AddReading(QStringLiteral("COM1"), MakeReading(1000 * i, 230.0, 1.0, 230.0, 100 + i));
    writes.SetDayEnergy(QStringLiteral("COM1"), 20000, 4);
    QCOMPARE(writes.DropOldestReadings(10), 0);
    QCOMPARE(writes.DropOldestReadings(3), 2);
    QList<qint64> times;
    for (const auto &reading : writes.Readings())
        times << reading.second.msecs;
    QCOMPARE(times, (QList<qint64>{2000, 3000, 4000}));
    QCOMPARE(writes.PendingDayEnergy(QStringLiteral("COM1"), 20000), std::optional<int>(4));
    QCOMPARE(writes.DropOldestReadings(0), 3);
    QVERIFY(!writes.IsEmpty());
}

int main(int argc, char **argv)
{
    const QByteArray writer = qgetenv(kWriterEnv);
    if (!writer.isEmpty())
        return RunWriter(writer.left(writer.lastIndexOf('|')), writer.mid(writer.lastIndexOf('|') + 1).toLongLong());
    QCoreApplication app(argc, argv);
    TestReadingHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_readinghistory.moc"
