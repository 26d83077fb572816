// Cost of the energy database's operations on ten years of six meters
// (21,900 daily rows), with the day index and again without it.
// Usage: bench_data_energydb [folder for the file]
#include "data/energydbmgr.h"
#include "data_measure.h"
#include "fillconnection.h"

#include <QDate>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr int kMeters = 6;
constexpr int kDays = 3650;
constexpr int kFirstDay = 16436; // 2015-01-01
constexpr int kLastDay = kFirstDay + kDays - 1;

QString MeterName(int m)
{
    return QStringLiteral("COM%1").arg(m % kMeters + 1);
}

bool Exec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool Fill(const QString &path)
{
    return FillThroughSecondConnection(path, [](sqlite3 *db) {
        Statement insert(db, "INSERT INTO energytb(metername, energy, day) VALUES(?1, ?2, ?3);");
        bool ok = insert.Ok();
        for (int day = 0; ok && day < kDays; ++day) {
            for (int m = 0; ok && m < kMeters; ++m)
                ok = insert.Rebind(MeterName(m), 1000 + (day * 7 + m) % 5000, kFirstDay + day) && insert.Run();
        }
        return ok;
    });
}

// The year chart's keys for a run: the twelve months up to one of 2016..2024.
QStringList ChartMonths(int run)
{
    const QDate last(2016 + run % 9, run % 12 + 1, 1);
    QStringList keys;
    for (int back = 11; back >= 0; --back) {
        const QDate month = last.addMonths(-back);
        keys << QString::asprintf("%d-%02d", month.year(), month.month());
    }
    return keys;
}

// One pass over the operations; newDay is where the new-day upserts start and
// is advanced past them. False if the two ways of summing a year disagree.
bool MeasurePass(EnergyDbMgr *db, int &newDay)
{
    PrintSpreadHeader("us");
    MeasureSpreadMicros("UpsertDayEnergy (existing row, commits)", 200,
                        [&](int i) { db->UpsertDayEnergy(MeterName(i), 5000 + i, kLastDay - i / kMeters); });
    MeasureSpreadMicros("UpsertDayEnergy (new day, commits)", 200,
                        [&](int i) { db->UpsertDayEnergy(MeterName(i), 5000 + i, newDay + i / kMeters); });
    newDay += 200 / kMeters + 1;
    int energy = 0;
    MeasureSpreadMicros("GetDayEnergy", 3000,
                        [&](int i) { db->GetDayEnergy(MeterName(i), kFirstDay + (i * 37) % kDays, energy); });
    qint64 sum = 0;
    MeasureSpreadMicros("SumMonthEnergy (one month)", 1200, [&](int i) {
        db->SumMonthEnergy(MeterName(i), QStringLiteral("2024-%1").arg(i % 12 + 1), sum);
    });

    constexpr int kYearRuns = 600;
    std::vector<QStringList> months;
    for (int i = 0; i < kYearRuns; ++i)
        months.push_back(ChartMonths(i));
    std::vector<QList<qint64>> perMonth(kYearRuns);
    std::vector<QList<qint64>> oneQuery(kYearRuns);
    MeasureSpreadMicros("year chart: SumMonthEnergy x 12", kYearRuns, [&](int i) {
        for (const QString &month : months[i]) {
            qint64 monthSum = 0;
            db->SumMonthEnergy(MeterName(i), month, monthSum);
            perMonth[i].append(monthSum);
        }
    });
    MeasureSpreadMicros("year chart: SumMonthsEnergy (one query)", kYearRuns,
                        [&](int i) { db->SumMonthsEnergy(MeterName(i), months[i], oneQuery[i]); });
    MeasureSpreadMicros("GetDayRecords (one meter, 3650 rows)", 200, [&](int i) {
        QList<QPair<int, int>> records;
        db->GetDayRecords(MeterName(i), records);
    });
    if (perMonth != oneQuery) {
        std::fprintf(stderr, "the one-query year sums differ from the per-month sums\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("meter.db"));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open(QFile::encodeName(path)) != 0 || !Fill(path))
        return 1;
    std::printf("database %s: %d rows, sqlite %s\n\n", qPrintable(QDir::toNativeSeparators(path)), kMeters * kDays,
                sqlite3_libversion());

    int newDay = kLastDay + 1;
    std::printf("with the index energytb_meter_day\n");
    if (!MeasurePass(db, newDay))
        return 1;
    // Dropped behind the open connection's back: it prepares every statement
    // anew, so the next pass runs on the table alone, as files made before the index did.
    if (!Exec(path, "DROP INDEX energytb_meter_day;"))
        return 1;
    std::printf("\nwithout the index\n");
    return MeasurePass(db, newDay) ? 0 : 1;
}
