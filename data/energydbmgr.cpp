#include "data/energydbmgr.h"

#include "data/sqlstatement.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QVector>

#include <sqlite3.h>

#include <cstdio>

namespace {

const char kCreateDayTable[] =
    "CREATE TABLE IF NOT EXISTS energytb(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT NULL, "
    "energy INT NOT NULL, day INT NOT NULL);";
const char kCreateMonthTable[] =
    "CREATE TABLE IF NOT EXISTS emonth(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT NULL, "
    "energy INT NOT NULL, month VARCHAR(10) NOT NULL);";
// Every lookup, upsert and sum selects one meter's days; without it each is a
// scan of the whole table.
const char kCreateDayIndex[] = "CREATE INDEX IF NOT EXISTS energytb_meter_day ON energytb(metername, day);";

const char kSelectDays[] = "SELECT day, energy FROM energytb WHERE metername = ?1;";
const char kSelectDay[] = "SELECT day, energy FROM energytb WHERE metername = ?1 AND day = ?2;";
const char kUpdateDay[] = "UPDATE energytb SET energy = ?1 WHERE metername = ?2 AND day = ?3;";
const char kInsertDay[] = "INSERT INTO energytb(metername, energy, day) VALUES(?1, ?2, ?3);";
const char kSumDays[] = "SELECT SUM(energy) AS t FROM energytb WHERE metername = ?1 AND day >= ?2 AND day <= ?3;";
// Followed by one "(?N, ?N+1)" pair per month (its first and last day, from
// ?2 on) and kSumMonthsTail: one row per month, its sum keyed by its first day.
const char kSumMonthsHead[] = "WITH months(first, last) AS (VALUES ";
const char kSumMonthsTail[] = ") SELECT months.first, SUM(energytb.energy) FROM months LEFT JOIN energytb "
                              "ON energytb.metername = ?1 AND energytb.day >= months.first AND "
                              "energytb.day <= months.last GROUP BY months.first;";
const char kDeleteDays[] = "DELETE FROM energytb WHERE metername = ?1;";
const char kDeleteDayPeriods[] = "DELETE FROM energyperiod WHERE metername = ?1;";
const char kDeleteMonths[] = "DELETE FROM emonth WHERE metername = ?1;";

} // namespace

EnergyDbMgr *EnergyDbMgr::GetInstance()
{
    static EnergyDbMgr instance;
    return &instance;
}

namespace {

quint32 BigEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<quint8>(bytes.at(at + i));
    return value;
}

// A write-ahead log with frames: a process stopped during a checkpoint leaves
// the file's first page written and later ones not yet, and SQLite completes
// them from the log when it opens the file.
bool HasWriteAheadFrames(const QString &path)
{
    QFile log(path + QStringLiteral("-wal"));
    if (!log.open(QIODevice::ReadOnly) || log.size() <= 32)
        return false;
    const QByteArray header = log.read(32);
    const quint32 magic = header.size() == 32 ? BigEndian32(header, 0) : 0;
    return magic == 0x377f0682 || magic == 0x377f0683;
}

// A file whose header gives more pages than it holds lost its end (a copy cut
// short, a full disk). SQLite itself would only notice on reaching the lost
// pages, after the program had started writing into it.
bool IsTruncated(const QString &path)
{
    if (HasWriteAheadFrames(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3", 16)))
        return false;
    const quint32 pageSize = (static_cast<quint8>(header.at(16)) << 8 | static_cast<quint8>(header.at(17)));
    const qint64 pageBytes = pageSize == 1 ? 65536 : pageSize;
    // The page count is only valid when its "valid for" number matches the change counter.
    if (BigEndian32(header, 92) != BigEndian32(header, 24))
        return false;
    return file.size() < pageBytes * BigEndian32(header, 28);
}

DbProblem ProblemOfCode(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DbProblem::Locked;
    case SQLITE_NOTADB: return DbProblem::NotADatabase;
    case SQLITE_CORRUPT: return DbProblem::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM: return DbProblem::ReadOnly;
    default: return DbProblem::CannotCreate;
    }
}

// Over a write-ahead log a reader's connection goes on while another commits,
// and each commit stays whole and, synchronous FULL, durable. A file system
// without the shared memory the log needs keeps the rollback journal.
bool UseWriteAheadLog(sqlite3 *db)
{
    Statement mode(db, "PRAGMA journal_mode=WAL;");
    return mode.NextRow() && mode.Text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0 &&
           ExecSql(db, "PRAGMA synchronous=FULL;");
}

// The window's connection: reads only, so nothing on it waits for the log's write lock.
sqlite3 *OpenWindowConnection(const QByteArray &utf8Path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(utf8Path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
            SQLITE_OK ||
        !ExecSql(db, "PRAGMA query_only=1;")) {
        sqlite3_close(db);
        return nullptr;
    }
    // A reader of the log is refused only for the moments another connection
    // rebuilds its index; a refused read would show the window wrong figures.
    sqlite3_busy_timeout(db, 2000);
    return db;
}

} // namespace

QString DbProblemLogText(const DbOpenFailure &failure)
{
    QString text;
    switch (failure.problem) {
    case DbProblem::None: return QString();
    case DbProblem::NotAFile: text = QStringLiteral("it is not a file"); break;
    case DbProblem::NotADatabase: text = QStringLiteral("it is not a database"); break;
    case DbProblem::Truncated: text = QStringLiteral("the file is truncated"); break;
    case DbProblem::Damaged: text = QStringLiteral("the file is damaged"); break;
    case DbProblem::ReadOnly: text = QStringLiteral("the file is read-only"); break;
    case DbProblem::Locked: text = QStringLiteral("another program holds it locked"); break;
    case DbProblem::CannotOpen: text = QStringLiteral("it cannot be opened"); break;
    case DbProblem::CannotCreate: text = QStringLiteral("its tables cannot be made"); break;
    }
    if (!failure.detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(failure.detail);
    return text;
}

int EnergyDbMgr::Open(const QByteArray &utf8Path, DbOpenFailure *failure)
{
    DbOpenFailure ignored;
    DbOpenFailure &why = failure ? *failure : ignored;
    why = DbOpenFailure();
    if (m_db.load())
        return -1;
    if (utf8Path.isEmpty())
        return -2;
    const QString path = QString::fromUtf8(utf8Path);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        why.problem = DbProblem::NotAFile;
        std::fprintf(stderr, "Cannot open database: %s\n", "it is not a file");
        return -3;
    }
    if (IsTruncated(path)) {
        why.problem = DbProblem::Truncated;
        std::fprintf(stderr, "Cannot open database: %s\n", "the file is truncated");
        return -3;
    }
    sqlite3 *db = nullptr;
    // Journal or write-ahead log (UseWriteAheadLog), every statement commits
    // whole or not at all, even if the process is killed.
    const int rc = sqlite3_open_v2(utf8Path.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        why.problem = DbProblem::CannotOpen;
        why.detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::fprintf(stderr, "Cannot open database: %s\n", why.detail.toUtf8().constData());
        sqlite3_close(db);
        return -3;
    }
    // A file the user may not write opens read-only without an error; every
    // later reading would then be dropped, so it counts as not opened.
    if (sqlite3_db_readonly(db, "main") == 1) {
        why.problem = DbProblem::ReadOnly;
        std::fprintf(stderr, "Cannot open database: %s\n", "the file is read-only");
        sqlite3_close(db);
        return -3;
    }
    // The write lock taken and given back at once: a program holding the file
    // (a backup, a database browser mid-edit) is found now, not at the first reading.
    bool ok = true;
    for (const char *sql : {kCreateDayTable, kCreateMonthTable, kCreateDayIndex, "BEGIN IMMEDIATE;", "ROLLBACK;"})
        ok = ok && ExecSql(db, sql);
    ok = ok && CreateReadingTables(db) && CreatePeriodTables(db) && CreateMqttQueue(db) && CreateAlarmTable(db);
    if (!ok) {
        why.problem = ProblemOfCode(sqlite3_extended_errcode(db));
        why.detail = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return why.problem == DbProblem::Locked ? -5 : -4;
    }
    sqlite3 *window = UseWriteAheadLog(db) ? OpenWindowConnection(utf8Path) : nullptr;
    // A reader of the log that finds its index mid-update takes the log's
    // write lock for a moment to read it again; a write meeting that moment
    // waits for it instead of failing. Short, so that another program holding
    // the file still fails a cycle's write (kept for the next) as before.
    sqlite3_busy_timeout(db, 100);
    // Two racing first calls: one connection wins, the other is dropped.
    sqlite3 *expected = nullptr;
    if (!m_db.compare_exchange_strong(expected, db)) {
        sqlite3_close(window);
        sqlite3_close(db);
        return -1;
    }
    m_windowDb.store(window);
    return 0;
}

void EnergyDbMgr::Close()
{
    sqlite3_close(m_windowDb.exchange(nullptr));
    sqlite3_close(m_db.exchange(nullptr));
}

sqlite3 *EnergyDbMgr::ReadConnection() const
{
    sqlite3 *window = m_windowDb.load();
    const QCoreApplication *app = QCoreApplication::instance();
    if (window && app && QThread::currentThread() == app->thread())
        return window;
    return m_db.load();
}

bool EnergyDbMgr::GetDayRecords(const QString &meterName, QList<QPair<int, int>> &records)
{
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kSelectDays, meterName);
    while (select.NextRow())
        records.append(qMakePair(static_cast<int>(select.Column(1)), static_cast<int>(select.Column(0))));
    return select.Ok();
}

bool EnergyDbMgr::GetDayEnergy(const QString &meterName, int day, int &energy)
{
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kSelectDay, meterName, day);
    if (!select.NextRow())
        return false;
    energy = static_cast<int>(select.Column(1));
    return true;
}

bool EnergyDbMgr::UpsertDayEnergy(const QString &meterName, int energy, int day)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    // An update that matched no row finds the day new. Under the connection
    // lock no other thread's write can fall between the two.
    ConnectionLock lock(db);
    const bool updated = Statement(db, kUpdateDay, energy, meterName, day).Run() && sqlite3_changes(db) > 0;
    return updated || Statement(db, kInsertDay, meterName, energy, day).Run();
}

bool EnergyDbMgr::SumMonthEnergy(const QString &meterName, const QString &month, qint64 &sum)
{
    sqlite3 *db = ReadConnection();
    if (!db || meterName.isEmpty())
        return false;
    int firstDay = 0;
    int lastDay = 0;
    if (!MonthDayRange(month, firstDay, lastDay))
        return false;
    ConnectionLock lock(db);
    Statement select(db, kSumDays, meterName, firstDay, lastDay);
    if (!select.NextRow())
        return false;
    // SUM over no rows is NULL, read as 0.
    sum = select.Column(0);
    return true;
}

bool EnergyDbMgr::SumMonthsEnergy(const QString &meterName, const QStringList &months, QList<qint64> &sums)
{
    sqlite3 *db = ReadConnection();
    if (!db || meterName.isEmpty())
        return false;
    // A month asked for twice is queried once: a repeated row would count its days twice.
    QVector<int> firstDays;
    QVector<int> ranges;
    for (const QString &month : months) {
        int firstDay = 0;
        int lastDay = 0;
        if (!MonthDayRange(month, firstDay, lastDay))
            return false;
        if (!firstDays.contains(firstDay))
            ranges << firstDay << lastDay;
        firstDays << firstDay;
    }
    if (months.isEmpty()) {
        sums.clear();
        return true;
    }
    QByteArray sql(kSumMonthsHead);
    for (int i = 0; i < ranges.size(); i += 2)
        sql += (i == 0 ? "(?" : ", (?") + QByteArray::number(i + 2) + ", ?" + QByteArray::number(i + 3) + ")";
    sql += kSumMonthsTail;

    QHash<int, qint64> byFirstDay;
    {
        ConnectionLock lock(db);
        Statement select(db, sql.constData(), meterName, ranges);
        while (select.NextRow())
            byFirstDay.insert(static_cast<int>(select.Column(0)), select.Column(1)); // NULL (no rows) reads as 0
        if (!select.Ok())
            return false;
    }
    sums.clear();
    for (int firstDay : firstDays)
        sums.append(byFirstDay.value(firstDay));
    return true;
}

bool EnergyDbMgr::DeleteDayRecords(const QString &meterName)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return InTransaction(db, [&] {
        return Statement(db, kDeleteDays, meterName).Run() && Statement(db, kDeleteDayPeriods, meterName).Run();
    });
}

bool EnergyDbMgr::DeleteMonthRecords(const QString &meterName)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    return Statement(db, kDeleteMonths, meterName).Run();
}
