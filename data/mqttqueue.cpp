// The MQTT message queue of EnergyDbMgr: a table of its own in meter.db,
// through the same serialised connection, so the polling thread's day energy
// writes never meet a second connection's lock.
#include "data/energydbmgr.h"

#include "data/sqlstatement.h"

#include <sqlite3.h>


namespace {

// AUTOINCREMENT: an id is never given twice, even after the queue emptied, so
// "everything after the last one sent" never skips a new message.
const char kCreateQueue[] = "CREATE TABLE IF NOT EXISTS mqttqueue(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, "
                            "payload TEXT NOT NULL, created INTEGER NOT NULL);";
// The age bound deletes by creation time on every insert; without it each is a scan.
const char kCreateQueueIndex[] = "CREATE INDEX IF NOT EXISTS mqttqueue_created ON mqttqueue(created);";
const char kCountQueue[] = "SELECT COUNT(*) FROM mqttqueue;";
const char kInsertMessage[] = "INSERT INTO mqttqueue(topic, payload, created) VALUES(?1, ?2, ?3);";
const char kSelectNext[] = "SELECT id, topic, payload, created FROM mqttqueue WHERE id > ?1 ORDER BY id LIMIT ?2;";
const char kDeleteMessage[] = "DELETE FROM mqttqueue WHERE id = ?1;";
const char kDeleteOlder[] = "DELETE FROM mqttqueue WHERE created < ?1;";
const char kDeleteOldest[] = "DELETE FROM mqttqueue WHERE id IN (SELECT id FROM mqttqueue ORDER BY id LIMIT ?1);";

} // namespace

bool EnergyDbMgr::CreateMqttQueue(sqlite3 *db)
{
    return ExecSql(db, kCreateQueue) && ExecSql(db, kCreateQueueIndex);
}

bool EnergyDbMgr::InsertMqttRows(sqlite3 *db, const QList<CycleWrites::QueuedState> &messages)
{
    if (messages.isEmpty())
        return true;
    Statement insert(db, kInsertMessage);
    for (const CycleWrites::QueuedState &message : messages) {
        if (!insert.Rebind(message.topic, message.payload, message.created) || !insert.Run())
            return false;
    }
    return true;
}

bool EnergyDbMgr::OpenMqttQueue(qint64 &count)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return CreateMqttQueue(db) && CountMqtt(count);
}

bool EnergyDbMgr::CountMqtt(qint64 &count)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kCountQueue);
    if (!select.NextRow())
        return false;
    count = select.Column(0);
    return true;
}

qint64 EnergyDbMgr::EnqueueMqtt(const QString &topic, const QByteArray &payload, qint64 created)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    ConnectionLock lock(db);
    if (!Statement(db, kInsertMessage, topic, payload, created).Run())
        return -1;
    return sqlite3_last_insert_rowid(db);
}

bool EnergyDbMgr::NextMqtt(qint64 afterId, int limit, QList<QueuedMessage> &messages)
{
    messages.clear();
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kSelectNext, afterId, limit);
    while (select.NextRow())
        messages.append(QueuedMessage{select.Column(0), select.Text(1), select.Bytes(2), select.Column(3)});
    return select.Ok();
}

qint64 EnergyDbMgr::RemoveMqtt(const QList<qint64> &ids)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    if (ids.isEmpty())
        return 0;
    ConnectionLock lock(db);
    // One commit for a burst of acknowledgements instead of one each.
    qint64 removed = 0;
    const bool ok = InTransaction(db, [&] {
        Statement remove(db, kDeleteMessage, qint64(0));
        for (qint64 id : ids) {
            if (!remove.Rebind(id) || !remove.Run())
                return false;
            removed += sqlite3_changes(db);
        }
        return true;
    });
    return ok ? removed : -1;
}

qint64 EnergyDbMgr::TrimMqtt(qint64 createdBefore, qint64 maxCount)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    ConnectionLock lock(db);
    if (!Statement(db, kDeleteOlder, createdBefore).Run())
        return -1;
    qint64 removed = sqlite3_changes(db);
    Statement count(db, kCountQueue);
    if (!count.NextRow())
        return -1;
    const qint64 excess = count.Column(0) - maxCount;
    if (excess > 0) {
        if (!Statement(db, kDeleteOldest, excess).Run())
            return -1;
        removed += sqlite3_changes(db);
    }
    return removed;
}
