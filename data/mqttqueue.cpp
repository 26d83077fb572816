// The MQTT message queue of EnergyDbMgr: a table of its own in meter.db,
// through the same serialised connection, so the polling thread's day energy
// writes never meet a second connection's lock.
#include "data/energydbmgr.h"

#include "data/sqlstatement.h"

#include <sqlite3.h>

#include <cstdio>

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

class Query {
public:
    Query(sqlite3 *db, const char *sql) : m_db(db)
    {
        m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
        Check();
    }
    ~Query() { sqlite3_finalize(m_stmt); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &Bind(int index, qint64 value)
    {
        m_ok = m_ok && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
        Check();
        return *this;
    }
    Query &Bind(int index, const QByteArray &utf8)
    {
        m_ok = m_ok && sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
        Check();
        return *this;
    }
    bool NextRow()
    {
        if (!m_ok)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        m_ok = rc == SQLITE_DONE;
        Check();
        return false;
    }
    bool Run()
    {
        while (NextRow()) {
        }
        return m_ok;
    }
    // Lets the statement run again with new parameters.
    void Reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    [[nodiscard]] bool Ok() const { return m_ok; }
    [[nodiscard]] qint64 Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    [[nodiscard]] QByteArray Text(int column) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QByteArray(text, sqlite3_column_bytes(m_stmt, column));
    }

private:
    void Check()
    {
        if (!m_ok && !m_reported) {
            m_reported = true;
            std::fprintf(stderr, "SQL error: %s\n", sqlite3_errmsg(m_db));
        }
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = false;
    bool m_reported = false;
};

} // namespace

bool EnergyDbMgr::OpenMqttQueue(qint64 &count)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    if (!ExecSql(db, kCreateQueue) || !ExecSql(db, kCreateQueueIndex))
        return false;
    Query select(db, kCountQueue);
    if (!select.NextRow())
        return false;
    count = select.Int(0);
    return true;
}

qint64 EnergyDbMgr::EnqueueMqtt(const QString &topic, const QByteArray &payload, qint64 created)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    ConnectionLock lock(db);
    Query insert(db, kInsertMessage);
    if (!insert.Bind(1, topic.toUtf8()).Bind(2, payload).Bind(3, created).Run())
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
    Query select(db, kSelectNext);
    select.Bind(1, afterId).Bind(2, limit);
    while (select.NextRow())
        messages.append(QueuedMessage{select.Int(0), QString::fromUtf8(select.Text(1)), select.Text(2), select.Int(3)});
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
    if (!ExecSql(db, "BEGIN IMMEDIATE;"))
        return -1;
    bool ok = true;
    qint64 removed = 0;
    {
        Query remove(db, kDeleteMessage);
        for (qint64 id : ids) {
            ok = remove.Bind(1, id).Run();
            if (!ok)
                break;
            removed += sqlite3_changes(db);
            remove.Reset();
        }
    }
    if (!ok || !ExecSql(db, "COMMIT;")) {
        ExecSql(db, "ROLLBACK;");
        return -1;
    }
    return removed;
}

qint64 EnergyDbMgr::TrimMqtt(qint64 createdBefore, qint64 maxCount)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return -1;
    ConnectionLock lock(db);
    if (!Query(db, kDeleteOlder).Bind(1, createdBefore).Run())
        return -1;
    qint64 removed = sqlite3_changes(db);
    Query count(db, kCountQueue);
    if (!count.NextRow())
        return -1;
    const qint64 excess = count.Int(0) - maxCount;
    if (excess > 0) {
        if (!Query(db, kDeleteOldest).Bind(1, excess).Run())
            return -1;
        removed += sqlite3_changes(db);
    }
    return removed;
}
