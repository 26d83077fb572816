// Cost of the energy database's operations on ten years of six meters
// (21,900 daily rows). Usage: bench_data_energydb [folder for the file]
#include "data/energydbmgr.h"
#include "data_measure.h"

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr int kMeters = 6;
constexpr int kDays = 3650;
constexpr int kFirstDay = 16436; // 2015-01-01

QString MeterName(int m)
{
    return QStringLiteral("COM%1").arg(m + 1);
}

// Filled in one transaction of a separate connection: the program's own
// upsert commits each row, which would make setting up take minutes.
bool Fill(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_stmt *insert = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO energytb(metername, energy, day) VALUES(?1, ?2, ?3);", -1, &insert,
                                 nullptr) == SQLITE_OK;
    for (int day = 0; ok && day < kDays; ++day) {
        for (int m = 0; ok && m < kMeters; ++m) {
            const QByteArray name = MeterName(m).toUtf8();
            sqlite3_bind_text(insert, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, 1000 + (day * 7 + m) % 5000);
            sqlite3_bind_int(insert, 3, kFirstDay + day);
            ok = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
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
    std::printf("database %s: %d rows\n", qPrintable(QDir::toNativeSeparators(path)), kMeters * kDays);

    const int lastDay = kFirstDay + kDays - 1;
    MeasureMicros("UpsertDayEnergy (existing row, commits)", 200,
            [&](int i) { db->UpsertDayEnergy(MeterName(i % kMeters), 5000 + i, lastDay); });
    MeasureMicros("UpsertDayEnergy (new day, commits)", 200,
            [&](int i) { db->UpsertDayEnergy(MeterName(i % kMeters), 5000 + i, lastDay + 1 + i / kMeters); });
    int energy = 0;
    MeasureMicros("GetDayEnergy", 2000, [&](int i) { db->GetDayEnergy(MeterName(i % kMeters), kFirstDay + i, energy); });
    qint64 sum = 0;
    MeasureMicros("SumMonthEnergy (one month)", 1200, [&](int i) {
        db->SumMonthEnergy(MeterName(i % kMeters), QStringLiteral("2024-%1").arg(i % 12 + 1), sum);
    });
    MeasureMicros("SumMonthEnergy x 12 (a year's chart)", 100, [&](int i) {
        for (int month = 1; month <= 12; ++month)
            db->SumMonthEnergy(MeterName(i % kMeters), QStringLiteral("2023-%1").arg(month), sum);
    });
    MeasureMicros("GetDayRecords (one meter, 3650 rows)", 200, [&](int i) {
        QList<QPair<int, int>> records;
        db->GetDayRecords(MeterName(i % kMeters), records);
    });
    return 0;
}
