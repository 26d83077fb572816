#pragma once

// Helpers of EnergyDbMgr's files on its one serialised connection; not part
// of the data layer's interface.
#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

// Must run while the connection's mutex is held: the message belongs to the
// connection and another thread's next call may replace it.
inline void ReportSqlError(sqlite3 *db)
{
    std::fprintf(stderr, "SQL error: %s\n", sqlite3_errmsg(db));
}

// Runs SQL without parameters or rows; failures reported on stderr.
inline bool ExecSql(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "SQL error: %s\n", message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

// BEGIN IMMEDIATE .. COMMIT around body, rolled back when body fails.
template <typename Body>
bool InTransaction(sqlite3 *db, Body body)
{
    if (!ExecSql(db, "BEGIN IMMEDIATE;"))
        return false;
    if (body() && ExecSql(db, "COMMIT;"))
        return true;
    ExecSql(db, "ROLLBACK;");
    return false;
}

// Holds the connection's own (recursive) mutex for one whole operation, so a
// multi-statement operation cannot interleave with another thread's and the
// error text read after a failure is the operation's own.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3 *db) : m_mutex(sqlite3_db_mutex(db))
    {
        if (sqlite3_mutex_try(m_mutex) != SQLITE_OK) {
            s_waiting.fetch_add(1);
            sqlite3_mutex_enter(m_mutex);
            s_waiting.fetch_sub(1);
        }
        ++t_held;
    }
    ~ConnectionLock()
    {
        --t_held;
        sqlite3_mutex_leave(m_mutex);
    }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

    // Between the slices of a long read: the mutex is not fair, and a reader
    // taking it back at once would keep a short query of another thread (the
    // window's) waiting through slice after slice. Lets those waiting go
    // first, for at most a few milliseconds; nothing when this thread still
    // holds the connection (a caller's lock across the slices).
    static void GiveWay()
    {
        constexpr qint64 kMostNsecs = 5'000'000;
        if (t_held > 0 || s_waiting.load() == 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        while (s_waiting.load() > 0 && std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(kMostNsecs))
            std::this_thread::yield();
    }

private:
    sqlite3_mutex *m_mutex;
    // Threads blocked on a connection's mutex, and this thread's holds.
    static inline std::atomic<int> s_waiting{0};
    static inline thread_local int t_held = 0;
};

// A prepared statement with its parameters bound, finalised on scope exit.
// Every failure is reported once on stderr.
class Statement {
public:
    template <typename... Params>
    Statement(sqlite3 *db, const char *sql, const Params &...params) : m_db(db)
    {
        m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
        BindAll(params...);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Runs the statement again with new parameters.
    template <typename... Params>
    bool Rebind(const Params &...params)
    {
        if (!m_ok)
            return false;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        BindAll(params...);
        return m_ok;
    }

    // True while a row is ready; false at the end or on failure (see Ok).
    bool NextRow()
    {
        if (!m_ok)
            return false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE) {
            m_ok = false;
            ReportSqlError(m_db);
        }
        return false;
    }
    // Runs a statement that returns no rows.
    bool Run()
    {
        while (NextRow()) {
        }
        return m_ok;
    }
    [[nodiscard]] bool Ok() const { return m_ok; }
    [[nodiscard]] qint64 Column(int column) const { return sqlite3_column_int64(m_stmt, column); }
    [[nodiscard]] QString Text(int column) const { return QString::fromUtf8(Bytes(column)); }
    [[nodiscard]] QByteArray Bytes(int column) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QByteArray(text, sqlite3_column_bytes(m_stmt, column));
    }
    [[nodiscard]] std::optional<double> OptionalDouble(int column) const
    {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_double(m_stmt, column);
    }
    [[nodiscard]] std::optional<qint32> OptionalInt(int column) const
    {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
            return std::nullopt;
        return static_cast<qint32>(sqlite3_column_int64(m_stmt, column));
    }

private:
    template <typename... Params>
    void BindAll(const Params &...params)
    {
        [[maybe_unused]] int index = 0;
        m_ok = m_ok && (Bind(index, params) && ...);
        if (!m_ok)
            ReportSqlError(m_db);
    }
    // Each Bind takes the parameters after `index` and leaves it at the last one taken.
    bool Bind(int &index, const QString &text) { return Bind(index, text.toUtf8()); }
    bool Bind(int &index, const QByteArray &utf8)
    {
        return sqlite3_bind_text(m_stmt, ++index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool Bind(int &index, int value) { return sqlite3_bind_int(m_stmt, ++index, value) == SQLITE_OK; }
    bool Bind(int &index, qint64 value) { return sqlite3_bind_int64(m_stmt, ++index, value) == SQLITE_OK; }
    bool Bind(int &index, double value) { return sqlite3_bind_double(m_stmt, ++index, value) == SQLITE_OK; }
    template <typename T>
    bool Bind(int &index, const std::optional<T> &value)
    {
        if (value)
            return Bind(index, *value);
        return sqlite3_bind_null(m_stmt, ++index) == SQLITE_OK;
    }
    bool Bind(int &index, const QVector<int> &values)
    {
        for (int value : values) {
            if (!Bind(index, value))
                return false;
        }
        return true;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = false;
};
