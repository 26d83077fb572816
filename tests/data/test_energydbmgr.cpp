/*
 * Runs the EnergyDbMgr singleton against real SQLite files, each in a temporary folder made for
 * one test row. Data mostly goes in through the manager's calls and is checked through its read
 * calls, with further connections to the same file used to inspect the schema, prepare faults or
 * hold locks. Because the manager is shared by the whole process, an open database carries over
 * until it is closed, so cleanup() must run between rows. The executable has a second role: when
 * an environment variable names a database, main() runs an endless writer that one of the tests
 * starts as a child process and kills.
 */
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "sqlfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>
#include <unistd.h>

using Records = QList<QPair<int, int>>;

// One write in a data-driven test, with the fields in the argument order of UpsertDayEnergy:
// energy before day. Rows fill it by position and both numbers are int, so a swapped pair still
// compiles and lands on the wrong day. Records pairs keep the same order, energy first and day
// second.
struct Upsert {
    QString meter;
    int energy;
    int day;
};
// QtTest columns can carry a custom type only when it is known to the meta-type system. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace
// below and ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(QList<Upsert>)
Q_DECLARE_METATYPE(Records)

namespace {

// The value is the path of the database, so one variable both selects the writer role in main()
// and tells the child which file to fill.
const char kWriterEnv[] = "METER_DB_WRITER";
// The energy written by RunWriter gives day * 10 + meter index the four lowest decimal digits, so
// the day count must stay at 1000 or below. With 40 days the largest such part is 39 * 10 + 2 =
// 392.
constexpr int kWriterDays = 40;
// The position in this list is the last decimal digit of each written energy, so the list may hold
// at most ten names, and parent and child must use it in the same order.
const QStringList kWriterMeters{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")};

// Both roles of the executable and each thread in the tests reach the same object through this
// call, so whatever one caller opens or closes holds for the others too.
EnergyDbMgr *Db()
{
    return EnergyDbMgr::GetInstance();
}

// Collects what is written to stderr (the database's error channel) while
// it lives; Text() ends the capture.
class StderrCapture {
public:
    // Redirects the descriptor itself, so output from C code is caught as well as output from Qt.
    // The redirection covers the whole process: what other threads write to stderr during the
    // capture ends up here too.
    StderrCapture()
    {
        // The temporary file has no descriptor to duplicate until it is opened.
        m_file.open();
        // Text buffered before the capture must reach the real stderr first, or it would be
        // flushed into the file and counted as captured.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    // A failed QCOMPARE returns from the test early; the destructor then still gives stderr back,
    // so the reports of later tests are not swallowed.
    ~StderrCapture() { Text(); }
    QByteArray Text()
    {
        // A saved descriptor of -1 means the capture has ended. The first call restores stderr and
        // stores the text, and later calls, the destructor's included, just return or drop the
        // stored text.
        if (m_saved >= 0) {
            // Flushed while the redirection still stands, otherwise the tail of the output would
            // go to the real stderr and be missing from the text.
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
            // The duplicated descriptor shares its file position with m_file, so after the writes
            // the position is at the end and reading without the seek would find nothing.
            m_file.seek(0);
            m_text = m_file.readAll();
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_text;
};

// The day number of a date, counted here by QDate rather than the code under test.
int Day(int year, int month, int day)
{
    // Dates before 1970 give negative numbers: 1969-12-31 is -1 and 1969-12-01 is -31. The tests
    // around 1970 depend on that.
    return static_cast<int>(QDate(1970, 1, 1).daysTo(QDate(year, month, day)));
}

// What a month of the meter holds after the upserts, worked out from the
// upserts alone: the last write of each day counts, a day belongs to the month
// whose year and month its date has.
qint64 ExpectedMonthSum(const QList<Upsert> &upserts, const QString &meter, const QString &month)
{
    // Inserting an existing key replaces its value, which gives the rule that the last write of a
    // day counts: 7 and then 9 on 2024-01-15 leaves 9.
    QMap<int, int> days;
    for (const Upsert &u : upserts) {
        if (u.meter == meter)
            days.insert(u.day, u.energy);
    }
    // The parts are compared as numbers, so "2024-3" and "2024-03" mean the same month. The key
    // must hold a dash, since the second part is read without a check.
    const QStringList parts = month.split(QLatin1Char('-'));
    qint64 sum = 0;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        const QDate date = QDate(1970, 1, 1).addDays(it.key());
        if (date.year() == parts.at(0).toInt() && date.month() == parts.at(1).toInt())
            sum += it.value();
    }
    return sum;
}

// This text also serves as the expected schema in dayIndexAfterOpen(), where it is compared
// character by character with what SQLite stored. A change of spacing or column order here changes
// both the old file and the expectation.
const char kOldDayTable[] = "CREATE TABLE energytb(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT "
                            "NULL, energy INT NOT NULL, day INT NOT NULL);";
const char kOldMonthTable[] = "CREATE TABLE emonth(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT "
                              "NULL, energy INT NOT NULL, month VARCHAR(10) NOT NULL);";

// A meter.db as the program wrote it before the day index: both tables and a
// few rows, made with the plain C API.
bool MakeFileWithoutIndex(const QString &path)
{
    // After a failed step the && skips the remaining statements, yet the close is still reached.
    // That matters even when the open fails, because SQLite normally hands out a handle then too,
    // and it has to be released.
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    for (const char *sql : {kOldDayTable, kOldMonthTable,
                            "INSERT INTO energytb(metername, energy, day) VALUES('COM1', 100, 19000), "
                            "('COM2', 200, 19000), ('COM1', 300, 19001);"}) {
        ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

// Orders by day, so comparisons do not depend on the order in which the database returns rows. The
// list is taken by value, which leaves the caller's copy as it was.
Records Sorted(Records records)
{
    std::sort(records.begin(), records.end(),
              [](const QPair<int, int> &a, const QPair<int, int> &b) { return a.second < b.second; });
    return records;
}

// A failed read gives one impossible row instead of an empty list. Tests that expect no rows would
// otherwise take a failure for a correct empty result.
Records RecordsOf(const QString &meter)
{
    Records records;
    if (!Db()->GetDayRecords(meter, records))
        return {{-1, -1}};
    return Sorted(records);
}

// Child mode: upserts pass after pass over every meter and day until killed.
// The energy of (pass, meter, day) tells the parent what a whole row holds.
int RunWriter(const QByteArray &path)
{
    // The exit comes before "ready" is printed, so a parent waiting for that line notices that the
    // open failed.
    if (Db()->Open(path) != 0)
        return 2;
    std::fputs("ready\n", stdout);
    // Standard output is a pipe here and therefore buffered in blocks; without the flush the
    // parent would wait for the line until its timeout.
    std::fflush(stdout);
    // Pass 3, day 12 and meter index 1 write 30000 + 120 + 1 = 30121. The parent takes it apart
    // again: 30121 / 10000 is 3, a real pass, and 30121 % 10000 is 121, which must match the row's
    // own day and meter. Days are first inserted in rising order, so an interrupted first pass
    // leaves no gaps in a meter's days.
    for (int pass = 1;; ++pass) {
        for (int day = 0; day < kWriterDays; ++day) {
            for (int m = 0; m < kWriterMeters.size(); ++m)
                Db()->UpsertDayEnergy(kWriterMeters.at(m), pass * 10000 + day * 10 + m, day);
        }
    }
}

} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each function. A row thus
// starts with an empty folder and a closed manager, and a test has to open the database itself if
// it needs one.
class TestEnergyDbMgr : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openResults_data();
    void openResults();
    void openTellsWhy_data();
    void openTellsWhy();
    void openWhileOpen();
    void closedDatabaseRefusesEverything();
    void reopenKeepsRowsAndSchema();
    void upsertAndRead_data();
    void upsertAndRead();
    void deleteTouchesOneMeter_data();
    void deleteTouchesOneMeter();
    void sumMonthEnergy_data();
    void sumMonthEnergy();
    void dayIndexAfterOpen_data();
    void dayIndexAfterOpen();
    void sumMonthsEnergyMatchesEachMonth_data();
    void sumMonthsEnergyMatchesEachMonth();
    void sumMonthsEnergyRejects_data();
    void sumMonthsEnergyRejects();
    void failingStatementReportsSqlError();
    void concurrentUpsertReadDelete();
    void killedWriterLeavesWholeDays();
    void windowReadsGoOnDuringAWrite();
    void checkpointCutShortIsCompleted();
    void withoutTheLogEveryThreadSharesOneConnection();

private:
    // Depends on the folder made by init(), so it has no meaning before a row has started.
    [[nodiscard]] QString DbPath() const { return m_dir->filePath(QStringLiteral("meter.db")); }
    // Opens whatever stands at DbPath(): a new file at first, but the same rows again after a
    // Close() within one test. A failing QCOMPARE leaves this helper alone; the failure is
    // recorded, yet the calling test carries on.
    void OpenFresh() { QCOMPARE(Db()->Open(QFile::encodeName(DbPath())), 0); }

    // Held by pointer so that init() can put a new folder in its place; the old one is then
    // removed together with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEnergyDbMgr::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs after failed rows as well. A database left open would make the next row's Open() return -1.
// Some tests have already closed the manager by now, so Close() must accept that nothing is open.
void TestEnergyDbMgr::cleanup()
{
    Db()->Close();
}

void TestEnergyDbMgr::openResults_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("new file") << QStringLiteral("meter.db") << QByteArray() << 0 << QByteArray();
    // The missing path has its own code and is expected to print nothing, unlike the two failures
    // below, which come with a message.
    QTest::newRow("no path") << QString() << QByteArray() << -2 << QByteArray();
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/meter.db") << QByteArray() << -3
                                    << QByteArray("Cannot open database: unable to open database file\n");
    // SQLite does not judge the content when it opens a file; the garbage shows when a statement
    // first reads it. The expected text therefore starts with "SQL error" rather than "Cannot open
    // database", and the code differs as well.
    QTest::newRow("not a database") << QStringLiteral("meter.db") << QByteArray(4096, 'x') << -4
                                    << QByteArray("SQL error: file is not a database\n");
}

void TestEnergyDbMgr::openResults()
{
    QFETCH(QString, relativePath);
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(QByteArray, message);

    // An empty name must stay empty. Passed through filePath() it would become the folder's own
    // path, and the row would test a different failure.
    const QString path = relativePath.isEmpty() ? QString() : m_dir->filePath(relativePath);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    StderrCapture err;
    QCOMPARE(Db()->Open(QFile::encodeName(path)), result);
    QCOMPARE(err.Text(), message);

    // After a failure nothing is open: the caller may try again.
    const bool open = result == 0;
    // A second file shows the state from outside: the manager refuses it with -1 while the first
    // is open, and takes it with 0 if the first open failed.
    QCOMPARE(Db()->Open(QFile::encodeName(m_dir->filePath(QStringLiteral("other.db")))), open ? -1 : 0);
}

// Travels through the test table as an int, which spares the enum a meta-type declaration; the
// test casts it back for its switch.
enum class BadFile { Folder, Garbage, Truncated, ReadOnly, LockedByOther };

void TestEnergyDbMgr::openTellsWhy_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("problem");

    // Three of these rows share the result -3, so the code alone cannot tell them apart. The
    // problem reported in DbOpenFailure is what separates a folder, a shortened file and a
    // read-only one.
    QTest::newRow("a folder") << int(BadFile::Folder) << -3 << int(DbProblem::NotAFile);
    QTest::newRow("not a database") << int(BadFile::Garbage) << -4 << int(DbProblem::NotADatabase);
    QTest::newRow("cut to half its length") << int(BadFile::Truncated) << -3 << int(DbProblem::Truncated);
    QTest::newRow("read-only") << int(BadFile::ReadOnly) << -3 << int(DbProblem::ReadOnly);
    QTest::newRow("locked by another connection") << int(BadFile::LockedByOther) << -5 << int(DbProblem::Locked);
}

// Each bad meter.db is refused with its reason and left byte for byte as it was.
void TestEnergyDbMgr::openTellsWhy()
{
    QFETCH(int, kind);
    QFETCH(int, result);
    QFETCH(int, problem);
    const QString path = DbPath();
    // Builds a valid database through the manager, closes it, and then adds 4000 rows from another
    // connection. The rows make the file span many pages, so cutting it in half removes pages
    // while leaving the first one, with the header, intact.
    const auto makeDatabase = [&] {
        OpenFresh();
        Db()->Close();
        QueryOther(path, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000) "
                         "INSERT INTO energytb(metername, energy, day) SELECT 'COM' || x, x, x FROM c;");
        QVERIFY(QFileInfo(path).size() > 32 * 1024);
    };
    // Stays null except in the locked case, and the last block of the test uses that to decide
    // whether there is a lock to release.
    sqlite3 *other = nullptr;
    switch (static_cast<BadFile>(kind)) {
    case BadFile::Folder: QVERIFY(QDir().mkpath(path)); break;
    case BadFile::Garbage: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, '\x5a'));
        break;
    }
    case BadFile::Truncated:
        makeDatabase();
        // The header still tells the old page count, so the remaining file is recognisably a
        // database that is shorter than it claims to be.
        QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
        break;
    case BadFile::ReadOnly:
        if (geteuid() == 0)
            QSKIP("root writes a read-only file (test_startup runs this case as nobody)");
        makeDatabase();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        break;
    case BadFile::LockedByOther:
        makeDatabase();
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        // The transaction is left open on purpose: its lock has to last through the Open() below
        // and ends with the COMMIT further down.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        break;
    }
    // The state is recorded after the damage has been done and before Open() sees the file, so the
    // later comparison shows what Open() itself changed. A folder has no bytes to compare and is
    // checked by its kind alone.
    const QFileInfo before(path);
    QByteArray bytes;
    if (before.isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }

    DbOpenFailure failure;
    {
        // Here the capture just keeps the expected error text out of the test's output; the text
        // is not examined. The inner scope gives stderr back before the checks that follow.
        StderrCapture err;
        QCOMPARE(Db()->Open(QFile::encodeName(path), &failure), result);
    }
    QCOMPARE(int(failure.problem), problem);
    QVERIFY(!DbProblemLogText(failure).isEmpty());
    QCOMPARE(Db()->Open(QFile::encodeName(m_dir->filePath(QStringLiteral("other.db")))), 0); // nothing left open
    Db()->Close();
    QCOMPARE(QFileInfo(path).isDir(), before.isDir());
    if (before.isFile()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == bytes);
    }
    if (other) {
        // Once the other program lets go, the same file opens.
        QCOMPARE(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        // Passes the same failure object that still holds the earlier reason, so a successful
        // Open() has to set the problem back to None.
        QCOMPARE(Db()->Open(QFile::encodeName(path), &failure), 0);
        QCOMPARE(int(failure.problem), int(DbProblem::None));
    }
}

void TestEnergyDbMgr::openWhileOpen()
{
    OpenFresh();
    QCOMPARE(Db()->Open(QFile::encodeName(DbPath())), -1);
    // An empty path alone would give -2. Getting -1 shows that the check for an open database
    // comes first. The write and read after it show that neither refused call disturbed the open
    // connection.
    QCOMPARE(Db()->Open(QByteArray()), -1);
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 5, 10);
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), (Records{{5, 10}}));
}

void TestEnergyDbMgr::closedDatabaseRefusesEverything()
{
    // No database is opened here. Each output starts with a recognisable value, so the comparisons
    // below prove that a refused call leaves its outputs untouched instead of clearing them.
    Records records{{1, 2}};
    int energy = 77;
    qint64 sum = 88;
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 5, 10);
    QVERIFY(!Db()->GetDayRecords(QStringLiteral("COM1"), records));
    QVERIFY(!Db()->GetDayEnergy(QStringLiteral("COM1"), 10, energy));
    QList<qint64> sums{99};
    QVERIFY(!Db()->SumMonthEnergy(QStringLiteral("COM1"), QStringLiteral("1970-01"), sum));
    QVERIFY(!Db()->SumMonthsEnergy(QStringLiteral("COM1"), QStringList{QStringLiteral("1970-01")}, sums));
    QVERIFY(!Db()->DeleteDayRecords(QStringLiteral("COM1")));
    QVERIFY(!Db()->DeleteMonthRecords(QStringLiteral("COM1")));
    QCOMPARE(records, (Records{{1, 2}}));
    QCOMPARE(energy, 77);
    QCOMPARE(sum, Q_INT64_C(88));
    QCOMPARE(sums, QList<qint64>{99});
    // The upsert above went nowhere.
    OpenFresh();
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), Records{});
}

void TestEnergyDbMgr::reopenKeepsRowsAndSchema()
{
    OpenFresh();
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 1500, 19723);
    Db()->UpsertDayEnergy(QStringLiteral("COM2"), 250, 19724);
    Db()->Close();

    OpenFresh();
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), (Records{{1500, 19723}}));
    QCOMPARE(RecordsOf(QStringLiteral("COM2")), (Records{{250, 19724}}));
    // Writing the same day after reopening must update the stored row. A second row for day 19723
    // would make the list below two entries long.
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 1600, 19723);
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), (Records{{1600, 19723}}));

    // SQLite keeps each table's statement without its IF NOT EXISTS.
    const QStringList schema = QueryOther(DbPath(), "SELECT name || '|' || sql FROM sqlite_master WHERE name IN "
                                                    "('energytb', 'emonth') ORDER BY name;");
    // SQLite keeps the statement's text as it was written, so even a changed space in the
    // program's CREATE TABLE makes this comparison fail.
    QCOMPARE(schema, (QStringList{
                         QStringLiteral("emonth|CREATE TABLE emonth(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "metername VARCHAR(255) NOT NULL, energy INT NOT NULL, month VARCHAR(10) "
                                        "NOT NULL)"),
                         QStringLiteral("energytb|CREATE TABLE energytb(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "metername VARCHAR(255) NOT NULL, energy INT NOT NULL, day INT NOT NULL)"),
                     }));
}

void TestEnergyDbMgr::upsertAndRead_data()
{
    QTest::addColumn<QList<Upsert>>("upserts");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<Records>("expected");

    const QString com1 = QStringLiteral("COM1");
    const QString com2 = QStringLiteral("COM2");
    // The expected lists in this table are in rising order of day, because the test reads through
    // RecordsOf(), which sorts that way.
    QTest::newRow("twice on one day") << QList<Upsert>{{com1, 5, 100}, {com1, 7, 100}} << com1 << Records{{7, 100}};
    QTest::newRow("two meters, one day") << QList<Upsert>{{com1, 5, 100}, {com2, 6, 100}} << com2
                                         << Records{{6, 100}};
    QTest::newRow("two days") << QList<Upsert>{{com1, 5, 100}, {com1, 6, 101}, {com1, 8, 100}} << com1
                              << Records{{8, 100}, {6, 101}};
    QTest::newRow("zero and negative values")
        << QList<Upsert>{{com1, 0, 0}, {com1, -3, -1}} << com1 << Records{{-3, -1}, {0, 0}};
    // The name contains a quote and a whole statement. Treated purely as a value, it is an
    // ordinary key: its two writes fall on one row holding 9, and the table survives.
    const QString injection = QStringLiteral("COM1'; DROP TABLE energytb;--");
    QTest::newRow("SQL in the name") << QList<Upsert>{{com1, 1, 100}, {injection, 5, 100}, {injection, 9, 100}}
                                     << injection << Records{{9, 100}};
    QTest::newRow("SQL in the name leaves others") << QList<Upsert>{{com1, 1, 100}, {injection, 5, 100}} << com1
                                                   << Records{{1, 100}};
    // Pasted into a WHERE clause this name would match the row of COM1 too. As a bound value it
    // matches just its own row, so one record is expected.
    const QString orTrue = QStringLiteral("x' OR '1'='1");
    QTest::newRow("always-true name matches nothing")
        << QList<Upsert>{{com1, 1, 100}, {orTrue, 2, 100}} << orTrue << Records{{2, 100}};
    // With LIKE in place of an equality comparison, the percent sign would also match COM1 and
    // bring back a second row.
    QTest::newRow("wildcard is plain text") << QList<Upsert>{{com1, 1, 100}, {QStringLiteral("COM%"), 2, 100}}
                                            << QStringLiteral("COM%") << Records{{2, 100}};
    QTest::newRow("case matters") << QList<Upsert>{{com1, 1, 100}, {QStringLiteral("com1"), 2, 100}} << com1
                                  << Records{{1, 100}};
    QTest::newRow("non-ASCII name") << QList<Upsert>{{QStringLiteral("电表一"), 3, 100}} << QStringLiteral("电表一")
                                    << Records{{3, 100}};
    QTest::newRow("empty name matches nothing") << QList<Upsert>{{com1, 1, 100}} << QString() << Records{};
}

void TestEnergyDbMgr::upsertAndRead()
{
    QFETCH(QList<Upsert>, upserts);
    QFETCH(QString, meter);
    QFETCH(Records, expected);
    OpenFresh();

    for (const Upsert &u : upserts)
        Db()->UpsertDayEnergy(u.meter, u.energy, u.day);

    QCOMPARE(RecordsOf(meter), expected);
    for (const auto &record : expected) {
        int energy = -99;
        QVERIFY(Db()->GetDayEnergy(meter, record.second, energy));
        QCOMPARE(energy, record.first);
    }
    int energy = -99;
    // Day 5000 is not written in any of the rows. A day without a record is reported as false with
    // the output unchanged, which differs from a stored energy of 0.
    QVERIFY(!Db()->GetDayEnergy(meter, 5000, energy));
    QCOMPARE(energy, -99);
    // Records are appended to what the caller already holds.
    Records records{{42, 42}};
    QVERIFY(Db()->GetDayRecords(meter, records));
    QCOMPARE(records.size(), expected.size() + 1);
    QCOMPARE(records.first(), qMakePair(42, 42));
    // Both tables are still there.
    QCOMPARE(QueryOther(DbPath(), "SELECT count(*) FROM sqlite_master WHERE name IN ('energytb', 'emonth');"),
             QStringList{QStringLiteral("2")});
}

void TestEnergyDbMgr::deleteTouchesOneMeter_data()
{
    QTest::addColumn<QString>("victim");
    QTest::newRow("plain name") << QStringLiteral("COM1");
    QTest::newRow("always-true name") << QStringLiteral("x' OR '1'='1");
    QTest::newRow("SQL in the name") << QStringLiteral("COM1'; DROP TABLE energytb;--");
}

void TestEnergyDbMgr::deleteTouchesOneMeter()
{
    QFETCH(QString, victim);
    OpenFresh();
    // The third name ends in a space and differs from COM1 by that alone, so a comparison that
    // trimmed names would delete its rows along with the victim's.
    const QStringList meters{victim, QStringLiteral("COM2"), QStringLiteral("COM1 ")};
    for (int i = 0; i < meters.size(); ++i) {
        // The meter's index is part of the energy, so rows can be told apart afterwards: COM2 has
        // index 1 and holds 11 and 21, the third meter holds 12 and 22.
        Db()->UpsertDayEnergy(meters.at(i), 10 + i, 100);
        Db()->UpsertDayEnergy(meters.at(i), 20 + i, 101);
    }
    // Nothing of the program fills emonth; a second connection does here.
    QueryOther(DbPath(), "INSERT INTO emonth(metername, energy, month) VALUES ('COM2', 5, '2024-01');");
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(DbPath()).constData(), &other), SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    // Two of the victim names contain quotes, so the name is bound as a parameter rather than
    // written into the statement's text.
    QCOMPARE(sqlite3_prepare_v2(other, "INSERT INTO emonth(metername, energy, month) VALUES (?1, 7, '2024-01');", -1,
                                &insert, nullptr),
             SQLITE_OK);
    const QByteArray victimUtf8 = victim.toUtf8();
    sqlite3_bind_text(insert, 1, victimUtf8.constData(), victimUtf8.size(), SQLITE_TRANSIENT);
    QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(other);

    QVERIFY(Db()->DeleteDayRecords(victim));
    QCOMPARE(RecordsOf(victim), Records{});
    QCOMPARE(RecordsOf(QStringLiteral("COM2")), (Records{{11, 100}, {21, 101}}));
    QCOMPARE(RecordsOf(QStringLiteral("COM1 ")), (Records{{12, 100}, {22, 101}}));
    // Both month rows must still be there, since deleting a meter's days leaves emonth alone. The
    // call after this removes the victim's month row and must in turn leave the day rows of COM2.
    QCOMPARE(QueryOther(DbPath(), "SELECT count(*) FROM emonth;"), QStringList{QStringLiteral("2")});

    QVERIFY(Db()->DeleteMonthRecords(victim));
    QCOMPARE(QueryOther(DbPath(), "SELECT metername FROM emonth;"), QStringList{QStringLiteral("COM2")});
    QCOMPARE(RecordsOf(QStringLiteral("COM2")).size(), 2);
    // Deleting a meter without rows is still a success.
    QVERIFY(Db()->DeleteDayRecords(victim));
    QVERIFY(Db()->DeleteMonthRecords(QStringLiteral("COM9")));
}

void TestEnergyDbMgr::sumMonthEnergy_data()
{
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("month");
    QTest::addColumn<bool>("result");
    QTest::addColumn<qint64>("sum");

    // Rows (see the test): COM1 on every day of Jan..Mar 2024, energy = day
    // of month; COM1 with 2e9 on each day of May 2024; COM2 1000 on 2024-02-10.
    QTest::newRow("February") << QStringLiteral("COM1") << QStringLiteral("2024-02") << true << qint64(29 * 30 / 2);
    // The expected value is the sum of 1 to 29, which is 435, because each day's energy equals its
    // day of the month.
    QTest::newRow("one-digit month") << QStringLiteral("COM1") << QStringLiteral("2024-2") << true
                                     << qint64(29 * 30 / 2);
    QTest::newRow("January") << QStringLiteral("COM1") << QStringLiteral("2024-01") << true << qint64(31 * 32 / 2);
    QTest::newRow("other meter") << QStringLiteral("COM2") << QStringLiteral("2024-02") << true << qint64(1000);
    // A month without rows succeeds with 0, whereas the refused rows at the end return false and
    // keep the caller's -1. The two must not be confused.
    QTest::newRow("month without rows") << QStringLiteral("COM1") << QStringLiteral("2024-04") << true << qint64(0);
    // Each value fits in 32 bits, but the total of 62,000,000,000 does not, so the sum has to be
    // carried in 64 bits all the way.
    QTest::newRow("beyond 32 bits") << QStringLiteral("COM1") << QStringLiteral("2024-05") << true
                                    << Q_INT64_C(2000000000) * 31;
    QTest::newRow("unknown meter") << QStringLiteral("COM9") << QStringLiteral("2024-02") << true << qint64(0);
    QTest::newRow("empty meter") << QString() << QStringLiteral("2024-02") << false << qint64(-1);
    QTest::newRow("bad month") << QStringLiteral("COM1") << QStringLiteral("2024-13") << false << qint64(-1);
}

void TestEnergyDbMgr::sumMonthEnergy()
{
    QFETCH(QString, meter);
    QFETCH(QString, month);
    QFETCH(bool, result);
    QFETCH(qint64, sum);
    OpenFresh();
    for (QDate d(2024, 1, 1); d < QDate(2024, 4, 1); d = d.addDays(1))
        Db()->UpsertDayEnergy(QStringLiteral("COM1"), d.day(), static_cast<int>(QDate(1970, 1, 1).daysTo(d)));
    for (QDate d(2024, 5, 1); d < QDate(2024, 6, 1); d = d.addDays(1))
        Db()->UpsertDayEnergy(QStringLiteral("COM1"), 2000000000, static_cast<int>(QDate(1970, 1, 1).daysTo(d)));
    Db()->UpsertDayEnergy(QStringLiteral("COM2"), 1000, static_cast<int>(QDate(1970, 1, 1).daysTo(QDate(2024, 2, 10))));

    qint64 found = -1;
    QCOMPARE(Db()->SumMonthEnergy(meter, month, found), result);
    QCOMPARE(found, sum);
}

void TestEnergyDbMgr::dayIndexAfterOpen_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("fresh file") << false;
    QTest::newRow("file made without the index") << true;
}

void TestEnergyDbMgr::dayIndexAfterOpen()
{
    QFETCH(bool, oldFile);
    // Indexes that SQLite creates on its own have no SQL text. The condition leaves them out, so
    // the list holds just those made by a CREATE INDEX statement.
    const char indexSql[] = "SELECT name || '|' || tbl_name || '|' || sql FROM sqlite_master WHERE type = 'index' "
                            "AND sql IS NOT NULL ORDER BY name;";
    Records com1Before;
    if (oldFile) {
        QVERIFY(MakeFileWithoutIndex(DbPath()));
        QCOMPARE(QueryOther(DbPath(), indexSql), QStringList());
        com1Before = Records{{100, 19000}, {300, 19001}};
    }
    OpenFresh();

    // The list covers the whole file, not just the energy tables, and is sorted by name. A new
    // index on any table has to be added here and in the second list at the end of this test.
    QCOMPARE(QueryOther(DbPath(), indexSql),
             (QStringList{QStringLiteral("alarmlog_meter|alarmlog|CREATE INDEX alarmlog_meter ON alarmlog(meter, raised)"),
                          QStringLiteral("alarmlog_open|alarmlog|CREATE INDEX alarmlog_open ON alarmlog(meter, kind) "
                                         "WHERE cleared IS NULL"),
                          QStringLiteral("alarmlog_raised|alarmlog|CREATE INDEX alarmlog_raised ON alarmlog(raised)"),
                          QStringLiteral("energytb_meter_day|energytb|CREATE INDEX energytb_meter_day ON "
                                         "energytb(metername, day)"),
                          QStringLiteral("mqttqueue_created|mqttqueue|CREATE INDEX mqttqueue_created ON "
                                         "mqttqueue(created)"),
                          QStringLiteral("readings_meter_ts|readings|CREATE INDEX readings_meter_ts ON "
                                         "readings(metername, ts)")}));
    // The index is what a meter's day lookup goes through.
    const QString plan = QueryOther(DbPath(), "EXPLAIN QUERY PLAN SELECT day, energy FROM energytb WHERE "
                                              "metername = 'COM1' AND day = 19000;")
                             .join(QLatin1Char('\n'));
    QVERIFY2(plan.contains(QLatin1String("USING INDEX energytb_meter_day")), qPrintable(plan));
    // Rows and table statements are as they were.
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), com1Before);
    QCOMPARE(RecordsOf(QStringLiteral("COM2")), oldFile ? (Records{{200, 19000}}) : Records{});
    // Descending order puts energytb before emonth, matching the two constants. SQLite stores the
    // statements without their final semicolon, so the query adds it back.
    QCOMPARE(QueryOther(DbPath(), "SELECT sql || ';' FROM sqlite_master WHERE type = 'table' AND name IN "
                                  "('energytb', 'emonth') ORDER BY name DESC;"),
             (QStringList{QString::fromLatin1(kOldDayTable), QString::fromLatin1(kOldMonthTable)}));
    // A second open of the same file neither fails on nor doubles the index.
    Db()->Close();
    OpenFresh();
    QCOMPARE(QueryOther(DbPath(), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                  "ORDER BY name;"),
             (QStringList{QStringLiteral("alarmlog_meter"), QStringLiteral("alarmlog_open"), QStringLiteral("alarmlog_raised"),
                          QStringLiteral("energytb_meter_day"), QStringLiteral("mqttqueue_created"),
                          QStringLiteral("readings_meter_ts")}));
}

void TestEnergyDbMgr::sumMonthsEnergyMatchesEachMonth_data()
{
    QTest::addColumn<QList<Upsert>>("upserts");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QStringList>("months");

    const QString com1 = QStringLiteral("COM1");
    // The twelve months cross a year end, so a sum that looked at the month number without the
    // year, or at a single year, would go wrong.
    const QStringList chartYear{"2023-04", "2023-05", "2023-06", "2023-07", "2023-08", "2023-09",
                                "2023-10", "2023-11", "2023-12", "2024-01", "2024-02", "2024-03"};

    // Only two of the twelve months have rows. June 2023 adds up to 10 * (30 * 31 / 2) = 4650 and
    // January 2024 to 9; the other ten must come back as 0 and keep their places in the list.
    QList<Upsert> sparse;
    for (int d = 1; d <= 30; ++d)
        sparse.append({com1, d * 10, Day(2023, 6, d)});
    sparse.append({com1, 7, Day(2024, 1, 15)});
    sparse.append({com1, 9, Day(2024, 1, 15)}); // rewritten: only the last value counts
    QTest::newRow("year with empty months") << sparse << com1 << chartYear;

    // The energy spells out the date as month * 100 + day, so a day counted in the wrong month
    // changes the sums visibly. February 2024 gives 228 + 229 = 457. The first and last dates lie
    // just outside the twelve months and must not be counted.
    QList<Upsert> edges;
    for (const QDate &d : {QDate(2023, 3, 31), QDate(2023, 4, 1), QDate(2023, 4, 30), QDate(2023, 5, 1),
                           QDate(2023, 12, 31), QDate(2024, 1, 1), QDate(2024, 2, 28), QDate(2024, 2, 29),
                           QDate(2024, 3, 1), QDate(2024, 3, 31), QDate(2024, 4, 1)})
        edges.append({com1, d.month() * 100 + d.day(), Day(d.year(), d.month(), d.day())});
    QTest::newRow("first and last days of months") << edges << com1 << chartYear;

    // All five names have rows on the same days, and each has its own size of value. For COM1 the
    // result must be 28; any larger number shows whose rows leaked in.
    QList<Upsert> crowd;
    for (int d = 1; d <= 28; ++d) {
        crowd.append({com1, 1, Day(2024, 2, d)});
        crowd.append({QStringLiteral("COM2"), 1000, Day(2024, 2, d)});
        crowd.append({QStringLiteral("COM10"), 2000, Day(2024, 2, d)});
        crowd.append({QStringLiteral("COM1 "), 3000, Day(2024, 2, d)});
        crowd.append({QStringLiteral("com1"), 4000, Day(2024, 2, d)}); // names compare case-sensitively
    }
    QTest::newRow("other meters on the same days") << crowd << com1 << chartYear;
    QTest::newRow("lower-case twin") << crowd << QStringLiteral("com1") << chartYear;
    QTest::newRow("unknown meter") << crowd << QStringLiteral("COM9") << chartYear;

    QList<Upsert> big;
    for (int d = 1; d <= 31; ++d)
        big.append({com1, 2000000000, Day(2024, 3, d)});
    QTest::newRow("beyond 32 bits") << big << com1 << QStringList{"2024-02", "2024-03"};
    // The answer has one sum per requested key, in the order asked. "2024-3" and "2024-03" are the
    // same month, so both places must hold 301 + 331 = 632.
    QTest::newRow("one-digit, unordered and repeated months")
        << edges << com1 << QStringList{"2024-3", "2023-4", "2024-03", "2024-2", "2023-12", "2023-4"};
    QTest::newRow("single month") << edges << com1 << QStringList{"2024-02"};

    // Day numbers are negative here: December 1969 runs from -31 to -1 and gives 1 + 31 = 32,
    // while day 0 belongs to January 1970.
    QList<Upsert> early;
    for (const QDate &d : {QDate(1969, 11, 30), QDate(1969, 12, 1), QDate(1969, 12, 31), QDate(1970, 1, 1)})
        early.append({com1, d.day(), Day(d.year(), d.month(), d.day())});
    QTest::newRow("around 1970") << early << com1 << QStringList{"1969-11", "1969-12", "1970-01"};

    const QString injection = QStringLiteral("COM1'; DROP TABLE energytb;--");
    QList<Upsert> named = crowd;
    named.append({injection, 55, Day(2024, 2, 3)});
    named.append({QStringLiteral("电表一"), 66, Day(2024, 2, 3)});
    QTest::newRow("SQL in the name") << named << injection << chartYear;
    QTest::newRow("non-ASCII name") << named << QStringLiteral("电表一") << chartYear;
}

// The one-query sums must be what the month-by-month sums were, and what the
// rows written add up to.
void TestEnergyDbMgr::sumMonthsEnergyMatchesEachMonth()
{
    QFETCH(QList<Upsert>, upserts);
    QFETCH(QString, meter);
    QFETCH(QStringList, months);
    OpenFresh();
    for (const Upsert &u : upserts)
        Db()->UpsertDayEnergy(u.meter, u.energy, u.day);

    // The same months are worked out twice more, by one SumMonthEnergy() call each and from the
    // written rows in plain code. Agreement of the two database calls alone would not reveal a
    // fault they have in common.
    QList<qint64> eachMonth;
    QList<qint64> fromRows;
    for (const QString &month : months) {
        qint64 sum = -1;
        QVERIFY(Db()->SumMonthEnergy(meter, month, sum));
        eachMonth.append(sum);
        fromRows.append(ExpectedMonthSum(upserts, meter, month));
    }
    QList<qint64> sums{-5, -6}; // replaced, not appended to
    QVERIFY(Db()->SumMonthsEnergy(meter, months, sums));
    QCOMPARE(sums, eachMonth);
    QCOMPARE(sums, fromRows);
    // The query has not written anything.
    QCOMPARE(QueryOther(DbPath(), "SELECT count(*) FROM sqlite_master WHERE name IN ('energytb', 'emonth');"),
             QStringList{QStringLiteral("2")});
}

void TestEnergyDbMgr::sumMonthsEnergyRejects_data()
{
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QStringList>("months");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<qint64>>("sums");

    const QList<qint64> untouched{-1};
    QTest::newRow("empty meter") << QString() << QStringList{"2024-02"} << false << untouched;
    // One bad key refuses the whole request. The good month before it has a row, yet its sum must
    // not be handed out as a partial result.
    QTest::newRow("bad month among good ones") << QStringLiteral("COM1") << QStringList{"2024-01", "2024-13"} << false
                                               << untouched;
    QTest::newRow("empty month key") << QStringLiteral("COM1") << QStringList{"2024-01", QString()} << false
                                     << untouched;
    // Asking for no months is a valid request: it succeeds and replaces the caller's list with an
    // empty one.
    QTest::newRow("no months") << QStringLiteral("COM1") << QStringList() << true << QList<qint64>();
}

void TestEnergyDbMgr::sumMonthsEnergyRejects()
{
    QFETCH(QString, meter);
    QFETCH(QStringList, months);
    QFETCH(bool, result);
    QFETCH(QList<qint64>, sums);
    OpenFresh();
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 5, Day(2024, 1, 2));
    Db()->UpsertDayEnergy(QString(), 6, Day(2024, 2, 2));

    QList<qint64> found{-1};
    QCOMPARE(Db()->SumMonthsEnergy(meter, months, found), result);
    QCOMPARE(found, sums);
}

void TestEnergyDbMgr::failingStatementReportsSqlError()
{
    OpenFresh();
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 5, 100);
    // The tables vanish behind the manager's back while its connection stays open, so the failures
    // come from running the statements and not from a closed database.
    QueryOther(DbPath(), "DROP TABLE energytb; DROP TABLE emonth;");

    StderrCapture err;
    Records records;
    int energy = 0;
    qint64 sum = 0;
    QVERIFY(!Db()->GetDayRecords(QStringLiteral("COM1"), records));
    QVERIFY(!Db()->GetDayEnergy(QStringLiteral("COM1"), 100, energy));
    QList<qint64> sums{42};
    QVERIFY(!Db()->SumMonthEnergy(QStringLiteral("COM1"), QStringLiteral("1970-04"), sum));
    QVERIFY(!Db()->SumMonthsEnergy(QStringLiteral("COM1"), QStringList{QStringLiteral("1970-04")}, sums));
    QVERIFY(!Db()->DeleteDayRecords(QStringLiteral("COM1")));
    QVERIFY(!Db()->DeleteMonthRecords(QStringLiteral("COM1")));
    Db()->UpsertDayEnergy(QStringLiteral("COM1"), 6, 100);
    // Each message ends with a line feed, so splitting eight of them gives nine pieces, the last
    // one empty.
    const QList<QByteArray> lines = err.Text().split('\n');
    // Eight failed statements: six operations, and the upsert's update and insert.
    QCOMPARE(lines.size(), 9);
    // The prefix stops after the first letter because the failing statements name two tables,
    // energytb and emonth.
    for (int i = 0; i < 8; ++i)
        QVERIFY2(lines.at(i).startsWith("SQL error: no such table: e"), lines.at(i).constData());
    QVERIFY(records.isEmpty());
    QCOMPARE(sums, QList<qint64>{42});
}

// The polling thread upserts while the GUI thread reads and deletes, all on
// the one shared connection. COM1 is never deleted, so every row it ever had
// must still be there and hold the value of its latest write.
void TestEnergyDbMgr::concurrentUpsertReadDelete()
{
    // Energies are pass * 1000 + day, so there must be fewer than 1001 days for the reader to
    // recover the day. Sixty days from 0 also cover January and February 1970, the months summed
    // below.
    constexpr int kDays = 60;
    const QString kept = QStringLiteral("COM1");
    const QString cleared = QStringLiteral("COM2");
    OpenFresh();
    StderrCapture err;

    std::atomic<bool> stop{false};
    std::atomic<int> passesDone{0};
    std::thread writer([&] {
        // The stop flag is looked at between passes only, so a started pass is finished. That is
        // why, after the join, each day of the kept meter must hold the value of the very last
        // pass.
        for (int pass = 1; !stop; ++pass) {
            for (int day = 0; day < kDays; ++day) {
                Db()->UpsertDayEnergy(kept, pass * 1000 + day, day);
                Db()->UpsertDayEnergy(cleared, pass, day);
                // The connection's mutex is not fair; a short pause keeps a
                // writer in a tight loop from starving the reader outright.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            passesDone = pass;
        }
    });

    // Faults are noted here and checked after the join. A QVERIFY inside the loop would return
    // while the writer thread is still running, and destroying a std::thread that was not joined
    // ends the whole process.
    QString fault;
    int previousRows = 0;
    int reads = 0;
    QElapsedTimer timer;
    timer.start();
    // Two seconds of load, at least two whole passes of the writer so its
    // updates (not only its first inserts) meet the deletes, and enough reads
    // to matter even on a slow (sanitized) build.
    while ((timer.elapsed() < 2000 || passesDone < 2 || reads <= 10) && timer.elapsed() < 30000 &&
           fault.isEmpty()) {
        Records records;
        if (!Db()->GetDayRecords(kept, records)) {
            fault = QStringLiteral("GetDayRecords failed");
            break;
        }
        QSet<int> days;
        for (const auto &r : records) {
            // An upsert is an update followed, if needed, by an insert. Two rows for one day would
            // mean that the pair had been torn apart by another call.
            if (days.contains(r.second))
                fault = QStringLiteral("day %1 twice").arg(r.second);
            days.insert(r.second);
            // A row of day 7 written in pass 3 holds 3007, and 3007 % 1000 gives the 7 back.
            // Another remainder means that the value belongs to a different day.
            if (r.first % 1000 != r.second)
                fault = QStringLiteral("day %1 holds %2").arg(r.second).arg(r.first);
        }
        // This meter is not deleted during the test, so its row count can grow or stay but not
        // shrink, even while the other meter's rows are being removed.
        if (records.size() < previousRows)
            fault = QStringLiteral("rows went from %1 to %2").arg(previousRows).arg(records.size());
        previousRows = records.size();
        int energy = 0;
        qint64 sum = 0;
        if (!records.isEmpty() && !Db()->GetDayEnergy(kept, records.first().second, energy))
            fault = QStringLiteral("GetDayEnergy lost day %1").arg(records.first().second);
        if (!Db()->SumMonthEnergy(kept, QStringLiteral("1970-02"), sum))
            fault = QStringLiteral("SumMonthEnergy failed");
        QList<qint64> sums;
        if (!Db()->SumMonthsEnergy(kept, QStringList{QStringLiteral("1970-01"), QStringLiteral("1970-02")}, sums))
            fault = QStringLiteral("SumMonthsEnergy failed");
        if (!Db()->DeleteDayRecords(cleared) || !Db()->DeleteMonthRecords(cleared))
            fault = QStringLiteral("delete failed");
        Records clearedRecords;
        if (!Db()->GetDayRecords(cleared, clearedRecords))
            fault = QStringLiteral("GetDayRecords of the cleared meter failed");
        ++reads;
    }
    // Taken before the stop, so it tells how much writing really overlapped with the reads; the
    // pass still being finished afterwards is not counted.
    const int passesWhileReading = passesDone;
    stop = true;
    writer.join();
    // Read after the join, so that errors printed by the writer's last pass are included.
    const QByteArray errors = err.Text();

    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY2(errors.isEmpty(), errors.constData());
    QVERIFY(reads > 10);
    QVERIFY(passesWhileReading >= 2);
    const int lastPass = passesDone;
    Records expected;
    for (int day = 0; day < kDays; ++day)
        expected.append(qMakePair(lastPass * 1000 + day, day));
    QCOMPARE(RecordsOf(kept), expected);
    // How many rows are left depends on where the last delete fell within the writer's pass. What
    // can be said for certain is the upper limit of one row per day.
    QVERIFY(RecordsOf(cleared).size() <= kDays);
}

// A writer killed at arbitrary moments must leave a sound file in which every
// row is whole: one per meter and day, holding a value that was written.
void TestEnergyDbMgr::killedWriterLeavesWholeDays()
{
    const QString path = DbPath();
    int totalRows = 0;
    // All rounds work on the same file, so later kills hit updates of existing rows and a file
    // that has already been through earlier kills.
    for (int round = 0; round < 6; ++round) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kWriterEnv), path);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(writer.waitForReadyRead(5000));
        // Waiting for the line makes sure that the child has opened the database, so the kill
        // falls into the writing and not into the start of the process.
        QCOMPARE(writer.readLine(), QByteArray("ready\n"));
        // The random delay, 100 to 399 milliseconds, moves the kill to a different point of the
        // writing in each round.
        QTest::qWait(100 + QRandomGenerator::global()->bounded(300));
        // The child gets no chance to finish a statement or close the file. What is checked next
        // is just what had reached the file and its journal or log.
        writer.kill();
        QVERIFY(writer.waitForFinished(5000));

        QCOMPARE(QueryOther(path, "PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
        QCOMPARE(Db()->Open(QFile::encodeName(path)), 0);
        int rows = 0;
        for (int m = 0; m < kWriterMeters.size(); ++m) {
            const Records records = RecordsOf(kWriterMeters.at(m));
            QVERIFY(records.size() <= kWriterDays);
            rows += records.size();
            for (int i = 0; i < records.size(); ++i) {
                const int energy = records.at(i).first;
                const int day = records.at(i).second;
                // The records are sorted by day and the writer fills days in rising order from 0,
                // so the position in the list must equal the day. A missing or doubled day shifts
                // the positions and fails here.
                QCOMPARE(day, i);
                QVERIFY2(energy / 10000 >= 1 && energy % 10000 == day * 10 + m, qPrintable(QString::number(energy)));
            }
        }
        Db()->Close();
        totalRows = rows;
    }
    // Without any rows the loops above would have checked nothing; this keeps an idle writer from
    // passing as a success.
    QVERIFY(totalRows > 0);
}

// The application's thread reads while another thread's cycle write holds
// the shared connection, and sees only what was committed.
void TestEnergyDbMgr::windowReadsGoOnDuringAWrite()
{
    const QString meter = QStringLiteral("COM1");
    const int today = EnergyDbMgr::CurrentDayNumber();
    OpenFresh();
    QVERIFY(Db()->UpsertDayEnergy(meter, 100, today));

    // Long enough to be read many times over while it is written.
    CycleWrites writes;
    // The new day value and the 200,000 readings go into one cycle write. Until that is committed
    // a reader has to see 100, afterwards 200, so the day's value shows which side of the commit a
    // read was on.
    writes.SetDayEnergy(meter, today, 200);
    for (int i = 0; i < 200000; ++i) {
        ReadingRow row;
        row.msecs = 1'700'000'000'000 + i * 5000LL;
        row.voltage = 220.0 + i % 10;
        writes.AddReading(meter, row);
    }
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    bool written = false;
    Clock::time_point began;
    Clock::time_point ended;
    // The two times and the result are plain variables, so the main thread looks at them after the
    // join. Only the atomic flag is shared while the writer runs.
    std::thread writer([&] {
        began = Clock::now();
        written = Db()->WriteCycle(writes);
        ended = Clock::now();
        done = true;
    });
    // When each read of the day before the write's commit ended; and whether one after it was seen.
    QVector<Clock::time_point> oldReads;
    bool committedSeen = false;
    QMap<int, qint64> seen;
    while (!done.load()) {
        QVERIFY(Db()->GetDayEnergies(meter, today, today, seen));
        const qint64 energy = seen.value(today);
        QVERIFY2(energy == 100 || energy == 200, qPrintable(QString::number(energy)));
        // Going back from 200 to 100 would mean that a read had been given a state older than one
        // already shown.
        QVERIFY2(energy == 200 || !committedSeen, "the old day read after the new one");
        committedSeen = committedSeen || energy == 200;
        if (energy == 100)
            oldReads.append(Clock::now());
    }
    writer.join();
    QVERIFY(written);
    // Reads waiting on the writer would all end after it: none in the middle half of its write.
    const auto quarter = (ended - began) / 4;
    const auto during = std::count_if(oldReads.cbegin(), oldReads.cend(), [&](Clock::time_point t) {
        return t > began + quarter && t < ended - quarter;
    });
    QVERIFY2(during >= 10, qPrintable(QString::number(during)));
    QVERIFY(Db()->GetDayEnergies(meter, today, today, seen));
    QCOMPARE(seen.value(today), qint64(200));
    QList<ReadingRow> rows;
    QVERIFY(Db()->GetReadings(meter, 0, std::numeric_limits<qint64>::max(), rows));
    QCOMPARE(rows.size(), 200000);
}

// A process stopped in the middle of a checkpoint leaves the file's first page
// (telling the size the log gave it) and not yet the pages after: the log
// completes them, and the file must not be refused as cut short.
void TestEnergyDbMgr::checkpointCutShortIsCompleted()
{
    const QString live = m_dir->filePath(QStringLiteral("live.db"));
    sqlite3 *writer = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(live).constData(), &writer), SQLITE_OK);
    // Turning the automatic checkpoint off keeps the inserted pages in the log, so the database
    // file itself stays small. The test needs that gap between the two files.
    for (const char *sql : {"PRAGMA journal_mode=WAL;", "PRAGMA wal_autocheckpoint=0;", kOldDayTable, kOldMonthTable,
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000) "
                            "INSERT INTO energytb(metername, energy, day) SELECT 'COM1', x * 10, x FROM c;"})
        QCOMPARE(sqlite3_exec(writer, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    // The files as a stop would leave them, taken while the writer is open.
    const QString path = DbPath();
    QVERIFY(QFile::copy(live, path));
    QVERIFY(QFile::copy(live + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    // Closing the last connection would write the log back into live.db and remove it, which is
    // why both copies have to be made before this.
    sqlite3_close(writer);

    // The checkpoint's first write: the newest page 1 of the log.
    QFile log(path + QStringLiteral("-wal"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray wal = log.readAll();
    // The numbers in the log's headers that are needed here are stored with the highest byte
    // first, whatever the machine's own order.
    const auto be32 = [](const QByteArray &bytes, int at) { return qFromBigEndian<quint32>(bytes.constData() + at); };
    const int pageSize = static_cast<int>(be32(wal, 8));
    QByteArray firstPage;
    // The log has a 32-byte header, then frames of a 24-byte header and one page. With pages of
    // 4096 bytes the frames start at 32, 4152, 8272 and so on. Each frame begins with its page
    // number, and a later match overwrites an earlier one, so the newest page 1 is kept.
    for (int at = 32; at + 24 + pageSize <= wal.size(); at += 24 + pageSize) {
        if (be32(wal, at) == 1)
            firstPage = wal.mid(at + 24, pageSize);
    }
    QCOMPARE(firstPage.size(), pageSize);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Confirms the starting point: the copied file is shorter than eight pages, while the check
    // after the write shows that the new header claims more than eight.
    QVERIFY(file.size() < qint64(pageSize) * 8);
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(firstPage), qint64(pageSize));
    // Closed before the manager opens the path, so the page is no longer sitting in QFile's write
    // buffer.
    file.close();
    // The header's page count (offset 28): more pages than the file holds.
    QVERIFY(qint64(pageSize) * 8 < qint64(pageSize) * be32(firstPage, 28));

    DbOpenFailure failure;
    QCOMPARE(Db()->Open(QFile::encodeName(path), &failure), 0);
    QCOMPARE(int(failure.problem), int(DbProblem::None));
    const Records records = RecordsOf(QStringLiteral("COM1"));
    QCOMPARE(records.size(), 4000);
    // The last inserted row is x = 4000 with energy x * 10. It existed in the log alone, so
    // finding it shows that the log was applied.
    QCOMPARE(records.last(), qMakePair(40000, 4000));
    Db()->Close();
    QCOMPARE(QueryOther(path, "PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
}

// When the log cannot be set up (here another program reads the file at the
// open), the file keeps its journal and every thread, the application's
// included, reads and writes through the shared connection.
void TestEnergyDbMgr::withoutTheLogEveryThreadSharesOneConnection()
{
    const QString path = DbPath();
    OpenFresh();
    Db()->Close();
    // The first open has created the tables; this puts the file back on a rollback journal, so the
    // next Open() has to attempt the change to the log again.
    QCOMPARE(QueryOther(path, "PRAGMA journal_mode=DELETE;"), QStringList{QStringLiteral("delete")});
    sqlite3 *reader = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
    // The transaction stays open after the SELECT and so keeps its read lock. Changing the journal
    // mode needs the file to itself, and that fails as long as this reader is there.
    QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM energytb;", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        StderrCapture err;
        // Failing to set up the log is not a failure to open: the result must still be 0. Messages
        // printed on the way are swallowed and not checked.
        QCOMPARE(Db()->Open(QFile::encodeName(path)), 0);
    }
    // With a rollback journal a reader's lock also holds up commits, so it has to be released
    // before the upserts below.
    QCOMPARE(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    // The log mode is recorded in the file itself, so a new connection reporting "delete" confirms
    // that the open did not convert it.
    QCOMPARE(QueryOther(path, "PRAGMA journal_mode;"), QStringList{QStringLiteral("delete")});

    const int today = EnergyDbMgr::CurrentDayNumber();
    QVERIFY(Db()->UpsertDayEnergy(QStringLiteral("COM1"), 100, today));
    bool workerRead = false;
    std::thread worker([&] {
        QMap<int, qint64> seen;
        // The worker must first see the 100 written by the main thread and only then writes 200,
        // which the main thread reads after the join. Both directions between the threads are
        // covered this way.
        workerRead = Db()->GetDayEnergies(QStringLiteral("COM1"), today, today, seen) && seen.value(today) == 100 &&
                     Db()->UpsertDayEnergy(QStringLiteral("COM1"), 200, today);
    });
    worker.join();
    QVERIFY(workerRead);
    QMap<int, qint64> seen;
    QVERIFY(Db()->GetDayEnergies(QStringLiteral("COM1"), today, today, seen));
    QCOMPARE(seen.value(today), qint64(200));
    QCOMPARE(RecordsOf(QStringLiteral("COM1")), (Records{{200, today}}));
}

int main(int argc, char **argv)
{
    // Checked before anything of QtTest starts, so the child runs no tests. It ends by being
    // killed, or with code 2 if it cannot open the database.
    const QByteArray writerPath = qgetenv(kWriterEnv);
    if (!writerPath.isEmpty())
        return RunWriter(writerPath);
    QCoreApplication app(argc, argv);
    TestEnergyDbMgr test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_energydbmgr.moc"
