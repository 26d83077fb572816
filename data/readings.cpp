// The readings of EnergyDbMgr: every accepted reading per meter and time,
// and the 10-minute rows older readings are folded into, through the same
// serialised connection as the day energy they are committed with.
#include "data/energydbmgr.h"

#include "data/readinghistory.h"
#include "data/sqlstatement.h"

namespace {

const char kCreateReadings[] =
    "CREATE TABLE IF NOT EXISTS readings(metername VARCHAR(255) NOT NULL, ts INTEGER NOT NULL, "
    "voltage REAL, current REAL, power REAL, energy INTEGER);";
const char kCreateReadingsIndex[] = "CREATE INDEX IF NOT EXISTS readings_meter_ts ON readings(metername, ts);";
// ts: the slot's start; per quantity the number of values, lowest, highest
// and mean; energy: the slot's last accepted count.
const char kCreateTenMinutes[] =
    "CREATE TABLE IF NOT EXISTS readings10m(metername VARCHAR(255) NOT NULL, ts INTEGER NOT NULL, "
    "vcount INTEGER NOT NULL, vmin REAL, vmax REAL, vmean REAL, "
    "icount INTEGER NOT NULL, imin REAL, imax REAL, imean REAL, "
    "pcount INTEGER NOT NULL, pmin REAL, pmax REAL, pmean REAL, "
    "energy INTEGER, PRIMARY KEY(metername, ts)) WITHOUT ROWID;";

const char kInsertReading[] =
    "INSERT INTO readings(metername, ts, voltage, current, power, energy) VALUES(?1, ?2, ?3, ?4, ?5, ?6);";
// A slice of a range: the rows after (?2, rowid ?4), at most ?5 of them.
const char kSelectReadings[] = "SELECT ts, voltage, current, power, energy, rowid FROM readings "
                               "WHERE metername = ?1 AND ts >= ?2 AND ts < ?3 AND (ts > ?2 OR rowid > ?4) "
                               "ORDER BY ts, rowid LIMIT ?5;";
// Rows read under one hold of the connection: a day of one meter is 17,280,
// and a reader in the background would hold every other thread up that long.
constexpr qint64 kReadingsPerHold = 1000;
const char kSelectTenMinutes[] =
    "SELECT ts, vcount, vmin, vmax, vmean, icount, imin, imax, imean, pcount, pmin, pmax, pmean, energy "
    "FROM readings10m WHERE metername = ?1 AND ts >= ?2 AND ts < ?3 ORDER BY ts;";
const char kNextMeter[] = "SELECT metername FROM readings WHERE metername > ?1 ORDER BY metername LIMIT 1;";
const char kNextFoldedMeter[] = "SELECT metername FROM readings10m WHERE metername > ?1 ORDER BY metername LIMIT 1;";
const char kLatestOfMeter[] = "SELECT MAX(ts) FROM readings WHERE metername = ?1;";

// Merging into an existing row (readings that came after their slot was
// folded, a clock set back) keeps the counts, extremes and mean exact.
#define METER_MERGE_STATS(q)                                                                                \
    #q "min = CASE WHEN excluded." #q "count = 0 THEN " #q "min WHEN " #q "count = 0 THEN excluded." #q    \
       "min ELSE min(" #q "min, excluded." #q "min) END, " #q "max = CASE WHEN excluded." #q                \
       "count = 0 THEN " #q "max WHEN " #q "count = 0 THEN excluded." #q "max ELSE max(" #q "max, excluded." \
       #q "max) END, " #q "mean = CASE WHEN excluded." #q "count = 0 THEN " #q "mean WHEN " #q               \
       "count = 0 THEN excluded." #q "mean ELSE (" #q "mean * " #q "count + excluded." #q "mean * excluded." \
       #q "count) / (" #q "count + excluded." #q "count) END, " #q "count = " #q "count + excluded." #q "count, "

const char kFold[] =
    "INSERT INTO readings10m(metername, ts, vcount, vmin, vmax, vmean, icount, imin, imax, imean, "
    "pcount, pmin, pmax, pmean, energy) "
    "SELECT metername, ts - ts % 600000, COUNT(voltage), MIN(voltage), MAX(voltage), AVG(voltage), "
    "COUNT(current), MIN(current), MAX(current), AVG(current), COUNT(power), MIN(power), MAX(power), AVG(power), "
    "(SELECT r.energy FROM readings AS r WHERE r.metername = ?1 AND r.ts >= readings.ts - readings.ts % 600000 "
    "AND r.ts < readings.ts - readings.ts % 600000 + 600000 AND r.energy IS NOT NULL ORDER BY r.ts DESC LIMIT 1) "
    "FROM readings WHERE metername = ?1 AND ts < ?2 GROUP BY ts - ts % 600000 "
    "ON CONFLICT(metername, ts) DO UPDATE SET " METER_MERGE_STATS(v) METER_MERGE_STATS(i) METER_MERGE_STATS(p)
    "energy = coalesce(excluded.energy, energy);";
#undef METER_MERGE_STATS

const char kDeleteFolded[] = "DELETE FROM readings WHERE metername = ?1 AND ts < ?2;";
const char kPruneTenMinutes[] = "DELETE FROM readings10m WHERE metername = ?1 AND ts < ?2;";
const char kDeleteReadings[] = "DELETE FROM readings WHERE metername = ?1;";
const char kDeleteTenMinutes[] = "DELETE FROM readings10m WHERE metername = ?1;";

SlotStats StatsAt(const Statement &select, int column)
{
    SlotStats stats;
    stats.count = static_cast<int>(select.Column(column));
    stats.min = select.OptionalDouble(column + 1).value_or(0);
    stats.max = select.OptionalDouble(column + 2).value_or(0);
    stats.mean = select.OptionalDouble(column + 3).value_or(0);
    return stats;
}

// The meters of a table, one index seek each instead of a scan of every row;
// keep(meter) decides which are taken.
template <typename Keep>
bool EachMeter(sqlite3 *db, const char *nextSql, QStringList &meters, Keep keep)
{
    Statement next(db, nextSql, QString());
    while (next.NextRow()) {
        const QString meter = next.Text(0);
        if (!meters.contains(meter) && keep(meter))
            meters.append(meter);
        if (!next.Rebind(meter))
            return false;
    }
    return next.Ok();
}

} // namespace

bool EnergyDbMgr::CreateReadingTables(sqlite3 *db)
{
    return ExecSql(db, kCreateReadings) && ExecSql(db, kCreateReadingsIndex) && ExecSql(db, kCreateTenMinutes);
}

bool EnergyDbMgr::WriteCycle(const CycleWrites &writes)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    if (writes.IsEmpty())
        return true;
    ConnectionLock lock(db);
    return InTransaction(db, [&] {
        const auto &days = writes.DayEnergies();
        for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
            if (!UpsertDayEnergy(it.key().first, it.value(), it.key().second))
                return false;
        }
        if (!WritePeriodEnergies(db, writes))
            return false;
        Statement insert(db, kInsertReading);
        for (const auto &reading : writes.Readings()) {
            const ReadingRow &row = reading.second;
            if (!insert.Rebind(reading.first, row.msecs, row.voltage, row.current, row.power, row.energy) ||
                !insert.Run())
                return false;
        }
        return InsertMqttRows(db, writes.Messages());
    });
}

bool EnergyDbMgr::GetReadings(const QString &meterName, qint64 start, qint64 end, QList<ReadingRow> &rows)
{
    rows.clear();
    sqlite3 *db = ReadConnection();
    return db && ReadReadings(db, meterName, start, end, rows);
}

bool EnergyDbMgr::ReadReadings(sqlite3 *db, const QString &meterName, qint64 start, qint64 end,
                               QList<ReadingRow> &rows) const
{
    // Slice by slice, each under its own hold; a caller holding the
    // connection across (ReadReadingsAndTenMinuteRows) keeps it throughout.
    qint64 from = start;
    qint64 afterRow = -1;
    // Waiting threads are counted for every connection: on the window's,
    // which no other thread takes, it would only yield to the shared one's.
    const bool giveWay = db != m_windowDb.load();
    for (;;) {
        if (giveWay)
            ConnectionLock::GiveWay();
        ConnectionLock lock(db);
        Statement select(db, kSelectReadings, meterName, from, end, afterRow, kReadingsPerHold);
        qint64 taken = 0;
        while (select.NextRow()) {
            ReadingRow row;
            row.msecs = select.Column(0);
            row.voltage = select.OptionalDouble(1);
            row.current = select.OptionalDouble(2);
            row.power = select.OptionalDouble(3);
            row.energy = select.OptionalInt(4);
            rows.append(row);
            from = row.msecs;
            afterRow = select.Column(5);
            ++taken;
        }
        if (!select.Ok())
            return false;
        if (taken < kReadingsPerHold)
            return true;
    }
}

bool EnergyDbMgr::GetTenMinuteRows(const QString &meterName, qint64 start, qint64 end, QList<TenMinuteRow> &rows)
{
    rows.clear();
    sqlite3 *db = ReadConnection();
    return db && ReadTenMinuteRows(db, meterName, start, end, rows);
}

bool EnergyDbMgr::ReadTenMinuteRows(sqlite3 *db, const QString &meterName, qint64 start, qint64 end,
                                    QList<TenMinuteRow> &rows)
{
    ConnectionLock lock(db);
    Statement select(db, kSelectTenMinutes, meterName, start, end);
    while (select.NextRow()) {
        TenMinuteRow row;
        row.msecs = select.Column(0);
        row.voltage = StatsAt(select, 1);
        row.current = StatsAt(select, 5);
        row.power = StatsAt(select, 9);
        row.energy = select.OptionalInt(13);
        rows.append(row);
    }
    return select.Ok();
}

bool EnergyDbMgr::GetReadingsAndTenMinuteRows(const QString &meterName, qint64 start, qint64 tenMinuteStart,
                                              qint64 end, QList<ReadingRow> &raw, QList<TenMinuteRow> &tenMinute)
{
    raw.clear();
    tenMinute.clear();
    sqlite3 *db = ReadConnection();
    return db && ReadReadingsAndTenMinuteRows(db, meterName, start, tenMinuteStart, end, raw, tenMinute);
}

bool EnergyDbMgr::ReadReadingsAndTenMinuteRows(sqlite3 *db, const QString &meterName, qint64 start,
                                               qint64 tenMinuteStart, qint64 end, QList<ReadingRow> &raw,
                                               QList<TenMinuteRow> &tenMinute) const
{
    // The connection's mutex is recursive: the two reads take it again. It
    // keeps this process's writers out only on the shared connection; one
    // read transaction also keeps the two reads to one state of the file
    // when they go through the window's.
    ConnectionLock lock(db);
    const bool ownTransaction = sqlite3_get_autocommit(db) != 0;
    if (ownTransaction && !ExecSql(db, "BEGIN;"))
        return false;
    const bool ok = ReadReadings(db, meterName, start, end, raw) &&
                    ReadTenMinuteRows(db, meterName, tenMinuteStart, end, tenMinute);
    if (ownTransaction)
        ExecSql(db, "COMMIT;");
    return ok;
}

bool EnergyDbMgr::GetMetersWithReadings(qint64 since, QStringList &meters)
{
    meters.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement latest(db, kLatestOfMeter);
    bool ok = true;
    ok = EachMeter(db, kNextMeter, meters, [&](const QString &meter) {
        ok = ok && latest.Rebind(meter) && latest.NextRow();
        return ok && latest.Column(0) >= since;
    }) && ok;
    return ok;
}

bool EnergyDbMgr::GetStoredMeters(QStringList &meters)
{
    meters.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    const auto all = [](const QString &) { return true; };
    return EachMeter(db, kNextMeter, meters, all) && EachMeter(db, kNextFoldedMeter, meters, all);
}

qint64 EnergyDbMgr::FoldReadings(const QString &meterName, qint64 before)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    // Only whole slots: a slot is folded once, from all its readings.
    const qint64 end = SlotStart(before);
    ConnectionLock lock(db);
    qint64 folded = 0;
    const bool ok = InTransaction(db, [&] {
        if (!Statement(db, kFold, meterName, end).Run() || !Statement(db, kDeleteFolded, meterName, end).Run())
            return false;
        folded = sqlite3_changes(db);
        return true;
    });
    return ok ? folded : -1;
}

qint64 EnergyDbMgr::PruneTenMinuteRows(const QString &meterName, qint64 before)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    ConnectionLock lock(db);
    if (!Statement(db, kPruneTenMinutes, meterName, before).Run())
        return -1;
    return sqlite3_changes(db);
}

bool EnergyDbMgr::DeleteReadings(const QString &meterName)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return InTransaction(db, [&] {
        return Statement(db, kDeleteReadings, meterName).Run() && Statement(db, kDeleteTenMinutes, meterName).Run();
    });
}
