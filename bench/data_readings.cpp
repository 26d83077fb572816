// The stored readings: a cycle's write with six meters, meter.db's size per
// meter-year, a past day's curves from the 10-minute rows, the year chart,
// the start-up load of the last day and the fold of one slot.
// Usage: bench_data_readings [folder for the files]
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "data_history.h"
#include "data_measure.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double Mebibytes(const QString &path)
{
    return static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// One meter's file after 7 days raw, then with a year of 10-minute rows.
bool MeasureSize(const QString &folder, qint64 now)
{
    const QString path = folder + QStringLiteral("/size.db");
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open(QFile::encodeName(path)) != 0)
        return false;
    const qint64 rawFrom = now - 7 * kDayMsecs;
    const bool ok = FillRaw(SlotStart(rawFrom), now, 1);
    db->Close();
    const double raw = Mebibytes(path);
    const qint64 yearFrom = rawFrom - 365 * kDayMsecs;
    if (!ok || !FillFolded(path, SlotStart(yearFrom), SlotStart(rawFrom), 1))
        return false;
    const double withYear = Mebibytes(path);
    std::printf("meter.db, one meter: 7 days raw (120,960 rows)        %8.2f MiB\n", raw);
    std::printf("                     + a year of 10-minute rows (52,560) %8.2f MiB (%.2f MiB a year)\n", withYear,
                withYear - raw);
    std::printf("                     steady state with 3 years kept   %8.2f MiB\n\n", raw + 3 * (withYear - raw));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!dir.isValid())
        return 1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::printf("folder %s, sqlite %s\n\n", qPrintable(QDir::toNativeSeparators(dir.path())), sqlite3_libversion());
    if (!MeasureSize(dir.path(), now))
        return 1;

    const QString path = dir.filePath(QStringLiteral("meter.db"));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open(QFile::encodeName(path)) != 0 || !FillHistory(path, now, 3 * 365))
        return 1;
    std::printf("six meters, 3 years: %.1f MiB\n\n", Mebibytes(path));
    PrintSpreadHeader("us");

    // Each run one cycle after the last: six readings and six day energies.
    qint64 t = now;
    MeasureSpreadMicros("WriteCycle: 6 meters, one transaction", 500, [&](int) {
        CycleWrites writes;
        t += kPollMsecs;
        for (int m = 0; m < kHistoryMeters; ++m) {
            ReadingRow row;
            row.msecs = t + m;
            row.voltage = 230.0;
            row.current = 2.0;
            row.power = 460.0;
            row.energy = static_cast<qint32>(t / 1000);
            writes.AddReading(HistoryMeter(m), row);
            writes.SetDayEnergy(HistoryMeter(m), static_cast<int>(t / kDayMsecs), static_cast<int>(t / 1000 % 100000));
        }
        db->WriteCycle(writes);
    });
    MeasureSpreadMicros("6 x UpsertDayEnergy, a commit each (before)", 200, [&](int i) {
        for (int m = 0; m < kHistoryMeters; ++m)
            db->UpsertDayEnergy(HistoryMeter(m), i, static_cast<int>(now / kDayMsecs));
    });

    int points = 0;
    MeasureSpreadMicros("a past day's 4 curves from 10-minute rows", 200, [&](int i) {
        const qint64 start = now - (30 + i % 300) * kDayMsecs;
        HistoryRange range;
        ReadHistory(HistoryMeter(i % kHistoryMeters), start, start + kDayMsecs, now, range);
        for (Quantity quantity : kCurveQuantities)
            points += CurvePoints(range, quantity).size();
    });
    MeasureSpreadMicros("a raw day's 4 curves (17,280 readings)", 20, [&](int i) {
        HistoryRange range;
        ReadHistory(HistoryMeter(i % kHistoryMeters), now - 3 * kDayMsecs, now - 2 * kDayMsecs, now, range);
        for (Quantity quantity : kCurveQuantities)
            points += CurvePoints(range, quantity).size();
    });
    MeasureSpreadMicros("year chart: SumMonthsEnergy (12 months)", 200, [&](int i) {
        const QDate last = QDateTime::fromMSecsSinceEpoch(now).date();
        QStringList months;
        for (int back = 11; back >= 0; --back)
            months << last.addMonths(-back).toString(QStringLiteral("yyyy-MM"));
        QList<qint64> sums;
        db->SumMonthsEnergy(HistoryMeter(i % kHistoryMeters), months, sums);
    });
    MeasureSpreadMicros("start-up: LoadRecentReadings, 6 meters' day", 5, [&](int) {
        for (int m = 0; m < kHistoryMeters; ++m)
            RealtimeDataMgr::GetInstance()->RemoveMeterSeries(HistoryMeter(m));
        LoadRecentReadings(now);
    });
    qint64 later = now + 8 * kDayMsecs;
    MaintainReadings(later);
    MeasureSpreadMicros("MaintainReadings: fold 10 min of 6 meters", 20, [&](int) {
        // A slot of fresh readings for each run to fold.
        FillRaw(later - 7 * kDayMsecs + kTenMinuteMsecs, later - 7 * kDayMsecs + 2 * kTenMinuteMsecs, kHistoryMeters);
        later += kTenMinuteMsecs;
        MaintainReadings(later + kTenMinuteMsecs);
    });
    std::printf("\n(%d points read)\n", points);
    return 0;
}
