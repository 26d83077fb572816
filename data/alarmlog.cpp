// The alarm log of EnergyDbMgr: a table of its own in meter.db, one row per
// alarm from its raise to its clear, through the same serialised connection.
#include "data/alarmlog.h"

#include "data/energydbmgr.h"
#include "data/sqlstatement.h"

#include <QByteArrayList>

#include <sqlite3.h>

namespace {

const char *const kKindKeys[kAlarmKindCount] = {"over_voltage",     "over_current", "over_power", "over_energy",
                                                "over_temperature", "over_work_time"};
constexpr bool AlarmFlags::*kKindFlags[kAlarmKindCount] = {
    &AlarmFlags::overVoltage, &AlarmFlags::overCurrent,     &AlarmFlags::overPower,
    &AlarmFlags::overEnergy,  &AlarmFlags::overTemperature, &AlarmFlags::overWorkTime};

const char kCreateAlarms[] =
    "CREATE TABLE IF NOT EXISTS alarmlog(id INTEGER PRIMARY KEY AUTOINCREMENT, meter TEXT NOT NULL, "
    "kind TEXT NOT NULL, raised INTEGER NOT NULL, value REAL, threshold REAL, acknowledged INTEGER, "
    "cleared INTEGER);";
// The window lists newest first; the tracker and the pop-ups look up open rows.
const char kCreateAlarmsRaised[] = "CREATE INDEX IF NOT EXISTS alarmlog_raised ON alarmlog(raised);";
const char kCreateAlarmsOpen[] =
    "CREATE INDEX IF NOT EXISTS alarmlog_open ON alarmlog(meter, kind) WHERE cleared IS NULL;";
const char kInsertAlarm[] = "INSERT INTO alarmlog(meter, kind, raised, value) VALUES(?1, ?2, ?3, ?4);";
const char kClearAlarm[] = "UPDATE alarmlog SET cleared = ?2 WHERE id = ?1 AND cleared IS NULL;";
const char kAcknowledgeAlarm[] = "UPDATE alarmlog SET acknowledged = ?3 WHERE meter = ?1 AND kind = ?2 "
                                 "AND cleared IS NULL AND acknowledged IS NULL;";
const char kSetThreshold[] =
    "UPDATE alarmlog SET threshold = ?3 WHERE meter = ?1 AND kind = ?2 AND cleared IS NULL;";
// One meter's newest rows are read through this index, not by scanning every meter's.
const char kCreateAlarmsMeter[] = "CREATE INDEX IF NOT EXISTS alarmlog_meter ON alarmlog(meter, raised);";
const char kColumns[] = "SELECT id, meter, kind, raised, value, threshold, acknowledged, cleared FROM alarmlog ";
// The open rows are few; without the hint the planner may walk all of the meter's.
const char kWhereOpenOfMeter[] = "INDEXED BY alarmlog_open WHERE meter = ?1 AND cleared IS NULL ORDER BY id;";
const char kNewestFirst[] = " ORDER BY raised DESC, id DESC LIMIT ?3;";

// The query of a filter: fixed conditions for what it asks, every value bound
// (?1 the meter, ?2 the kind), so that SQLite can pick the index each needs.
QByteArray FilteredQuery(const AlarmFilter &filter)
{
    QByteArrayList conditions;
    if (!filter.meter.isEmpty())
        conditions << "meter = ?1";
    if (filter.kind >= 0)
        conditions << "kind = ?2";
    if (filter.openOnly)
        conditions << "cleared IS NULL";
    QByteArray sql = kColumns;
    if (!conditions.isEmpty())
        sql += "WHERE " + conditions.join(" AND ");
    return sql + kNewestFirst;
}

AlarmRecord RecordOf(const Statement &row)
{
    AlarmRecord r;
    r.id = row.Column(0);
    r.meter = row.Text(1);
    r.kind = AlarmKindFromKey(row.Text(2));
    r.raised = row.Column(3);
    r.value = row.OptionalDouble(4);
    r.threshold = row.OptionalDouble(5);
    r.acknowledged = row.Column(6);
    r.cleared = row.Column(7);
    return r;
}

} // namespace

QString AlarmKindKey(int kind)
{
    if (kind < 0 || kind >= kAlarmKindCount)
        return QString();
    return QLatin1String(kKindKeys[kind]);
}

int AlarmKindFromKey(const QString &key)
{
    for (int kind = 0; kind < kAlarmKindCount; ++kind)
        if (key == QLatin1String(kKindKeys[kind]))
            return kind;
    return -1;
}

bool IsAlarmRaised(const AlarmFlags &flags, int kind)
{
    return kind >= 0 && kind < kAlarmKindCount && flags.*kKindFlags[kind];
}

bool EnergyDbMgr::CreateAlarmTable(sqlite3 *db)
{
    return ExecSql(db, kCreateAlarms) && ExecSql(db, kCreateAlarmsRaised) && ExecSql(db, kCreateAlarmsOpen) &&
           ExecSql(db, kCreateAlarmsMeter);
}

qint64 EnergyDbMgr::RaiseAlarm(const QString &meter, int kind, qint64 msecs, std::optional<double> value)
{
    sqlite3 *db = m_db.load();
    if (!db || AlarmKindKey(kind).isEmpty())
        return -1;
    ConnectionLock lock(db);
    if (!Statement(db, kInsertAlarm, meter, AlarmKindKey(kind), msecs, value).Run())
        return -1;
    return sqlite3_last_insert_rowid(db);
}

bool EnergyDbMgr::ClearAlarm(qint64 id, qint64 msecs)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return Statement(db, kClearAlarm, id, msecs).Run();
}

bool EnergyDbMgr::AcknowledgeAlarm(const QString &meter, int kind, qint64 msecs)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return Statement(db, kAcknowledgeAlarm, meter, AlarmKindKey(kind), msecs).Run();
}

bool EnergyDbMgr::SetAlarmThreshold(const QString &meter, int kind, double threshold)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return Statement(db, kSetThreshold, meter, AlarmKindKey(kind), threshold).Run();
}

bool EnergyDbMgr::GetOpenAlarms(const QString &meter, QList<AlarmRecord> &records)
{
    records.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, (QByteArray(kColumns) + kWhereOpenOfMeter).constData(), meter);
    while (select.NextRow())
        records.append(RecordOf(select));
    return select.Ok();
}

bool EnergyDbMgr::GetAlarmRecords(const AlarmFilter &filter, QList<AlarmRecord> &records)
{
    records.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, FilteredQuery(filter).constData(), filter.meter, AlarmKindKey(filter.kind), filter.limit);
    while (select.NextRow())
        records.append(RecordOf(select));
    return select.Ok();
}

void AlarmTracker::Observe(const QString &meter, const AlarmFlags &flags, qint64 msecs, const Values &values)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    auto it = m_open.find(meter);
    if (it == m_open.end()) {
        std::array<qint64, kAlarmKindCount> open{};
        QList<AlarmRecord> records;
        if (!db->GetOpenAlarms(meter, records))
            return; // tried again at the next cycle
        for (const AlarmRecord &r : records) {
            if (r.kind < 0)
                continue;
            // Two open rows of one kind can't be made here; should a file hold
            // them, the later continues and the earlier is closed with it.
            if (open[r.kind] != 0)
                db->ClearAlarm(open[r.kind], msecs);
            open[r.kind] = r.id;
        }
        it = m_open.insert(meter, open);
    }
    for (int kind = 0; kind < kAlarmKindCount; ++kind) {
        qint64 &id = (*it)[kind];
        const bool raised = IsAlarmRaised(flags, kind);
        if (raised && id == 0) {
            const qint64 made = db->RaiseAlarm(meter, kind, msecs, values[kind]);
            if (made > 0)
                id = made;
        } else if (!raised && id != 0) {
            if (db->ClearAlarm(id, msecs))
                id = 0;
        }
    }
}
