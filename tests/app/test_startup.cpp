#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr int kNobody = 65534;

// The program's files below one temporary folder.
struct Sandbox {
    QTemporaryDir tmp;
    QString Xdg() const { return tmp.path() + QStringLiteral("/share"); }
    QString Meter() const { return Xdg() + QStringLiteral("/meter"); }
    QString File(const QString &name) const { return Meter() + QLatin1Char('/') + name; }
};

QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20261231);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    return bytes;
}

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray Digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Starts the real program with its data folder below the sandbox. As root a
// read-only file means nothing, so such cases run the program as nobody.
void StartProgram(QProcess &process, const Sandbox &box, bool asNobody)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), box.Xdg());
    env.insert(QStringLiteral("HOME"), box.tmp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.tmp.path());
    process.setProcessEnvironment(env);
    if (asNobody && geteuid() == 0) {
        process.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                       QStringLiteral("--clear-groups"), QStringLiteral(METER_ASSISTANT_PATH)});
    } else {
        process.start(QStringLiteral(METER_ASSISTANT_PATH), QStringList());
    }
}

QByteArray WaitForFileText(const QString &path, const QByteArray &needle, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray content;
    do {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            content = f.readAll();
        if (content.contains(needle))
            break;
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return content;
}

void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool CreateDatabaseWithOneDay(const QString &path)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    ok = ok && sqlite3_exec(db,
                            "CREATE TABLE energytb(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT NULL, "
                            "energy INT NOT NULL, day INT NOT NULL);"
                            "CREATE TABLE emonth(id INTEGER PRIMARY KEY AUTOINCREMENT, metername VARCHAR(255) NOT NULL, "
                            "energy INT NOT NULL, month VARCHAR(10) NOT NULL);"
                            "INSERT INTO energytb(metername, energy, day) VALUES('COM3', 1234, 20000);",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

enum class Setup {
    Fresh,
    ConfigGarbage,
    ConfigHuge,
    ConfigDirectory,
    DatabaseGarbage,
    DatabaseDirectory,
    DatabaseReadOnly,
    DatabaseTruncated,
    DatabaseLockedBriefly,
    DatabaseLockedLong,
    DataFolderBlocked,
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesDataFolder();
    void badInputs_data();
    void badInputs();
    void versionAnswersWithoutStarting();
};

void TestStartup::firstStartCreatesDataFolder()
{
    Sandbox box;
    QProcess program;
    // The XDG data folder itself doesn't exist yet on a fresh account.
    QVERIFY(!QFile::exists(box.Xdg()));
    StartProgram(program, box, false);
    QVERIFY(program.waitForStarted(10000));
    const QByteArray log = WaitForFileText(box.File(QStringLiteral("logs/rotating.txt")), "main:start", 20000);
    QThread::msleep(500);
    const bool stillRunning = program.state() == QProcess::Running;
    Stop(program);

    QVERIFY2(stillRunning, program.readAllStandardError().constData());
    QVERIFY(QFile::exists(box.File(QStringLiteral("cfg.conf"))));
    const QByteArray firstLine = log.left(log.indexOf('\n') + 1);
    const QRegularExpression pattern(
        QStringLiteral(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[thread \d+\] main:start\r\n$)"));
    QVERIFY2(pattern.match(QString::fromUtf8(firstLine)).hasMatch(), firstLine.constData());

    QFile db(box.File(QStringLiteral("meter.db")));
    QVERIFY(db.open(QIODevice::ReadOnly));
    QVERIFY(db.read(16).startsWith("SQLite format 3"));
}

void TestStartup::badInputs_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("untouched"); // file that must keep its bytes
    QTest::addColumn<QByteArray>("stderrText");

    QTest::newRow("cfg.conf binary garbage") << Setup::ConfigGarbage << true << "cfg.conf" << QByteArray();
    QTest::newRow("cfg.conf huge") << Setup::ConfigHuge << true << "cfg.conf" << QByteArray();
    QTest::newRow("cfg.conf a directory") << Setup::ConfigDirectory << true << "" << QByteArray();
    QTest::newRow("meter.db not a database") << Setup::DatabaseGarbage << false << "meter.db"
                                             << QByteArray("SQL error: file is not a database");
    QTest::newRow("meter.db a directory") << Setup::DatabaseDirectory << false << "" << QByteArray("Cannot open database");
    QTest::newRow("meter.db read-only") << Setup::DatabaseReadOnly << false << "meter.db"
                                        << QByteArray("Cannot open database: the file is read-only");
    QTest::newRow("meter.db truncated") << Setup::DatabaseTruncated << false << "meter.db"
                                        << QByteArray("Cannot open database: the file is truncated");
    // Another program's lock let go of within the wait: the start goes on.
    QTest::newRow("meter.db locked for 1.5 s") << Setup::DatabaseLockedBriefly << true << "" << QByteArray();
    QTest::newRow("meter.db locked past the wait") << Setup::DatabaseLockedLong << false << ""
                                                   << QByteArray("SQL error: database is locked");
    QTest::newRow("data folder can't be created") << Setup::DataFolderBlocked << false << ""
                                                  << QByteArray("Cannot create the data folder");
}

void TestStartup::badInputs()
{
    QFETCH(Setup, setup);
    QFETCH(bool, runs);
    QFETCH(QString, untouched);
    QFETCH(QByteArray, stderrText);

    Sandbox box;
    QVERIFY(QDir().mkpath(box.Meter()));
    bool asNobody = false;
    sqlite3 *locker = nullptr; // another program's connection holding meter.db
    const auto unlock = [&locker] {
        sqlite3_exec(locker, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
        locker = nullptr;
    };
    switch (setup) {
    case Setup::Fresh:
        break;
    case Setup::ConfigGarbage:
        QVERIFY(WriteFile(box.File(QStringLiteral("cfg.conf")), RandomBytes(64 * 1024)));
        break;
    case Setup::ConfigHuge:
        QVERIFY(WriteFile(box.File(QStringLiteral("cfg.conf")),
                          QByteArray("[Common]\nspCount=2147483647\n") + RandomBytes(64 * 1024 * 1024)));
        break;
    case Setup::ConfigDirectory:
        QVERIFY(QDir().mkpath(box.File(QStringLiteral("cfg.conf"))));
        break;
    case Setup::DatabaseGarbage:
        QVERIFY(WriteFile(box.File(QStringLiteral("meter.db")), RandomBytes(8192)));
        break;
    case Setup::DatabaseDirectory:
        QVERIFY(QDir().mkpath(box.File(QStringLiteral("meter.db"))));
        break;
    case Setup::DatabaseReadOnly: {
        // A real database with a day in it, which the user may only read.
        asNobody = true;
        QVERIFY(CreateDatabaseWithOneDay(box.File(QStringLiteral("meter.db"))));
        QVERIFY(QFile::setPermissions(box.File(QStringLiteral("meter.db")),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // nobody must reach the folder to run at all.
        for (QString dir = box.Meter(); dir.startsWith(box.tmp.path()); dir = QFileInfo(dir).path())
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther));
        break;
    }
    case Setup::DatabaseTruncated: {
        QVERIFY(CreateDatabaseWithOneDay(box.File(QStringLiteral("meter.db"))));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(box.File(QStringLiteral("meter.db"))).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000) "
                         "INSERT INTO energytb(metername, energy, day) SELECT 'COM' || x, x, x FROM c;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const qint64 size = QFileInfo(box.File(QStringLiteral("meter.db"))).size();
        QVERIFY(size > 32 * 1024);
        QVERIFY(QFile::resize(box.File(QStringLiteral("meter.db")), size / 2));
        break;
    }
    case Setup::DatabaseLockedBriefly:
    case Setup::DatabaseLockedLong:
        QVERIFY(CreateDatabaseWithOneDay(box.File(QStringLiteral("meter.db"))));
        QCOMPARE(sqlite3_open(QFile::encodeName(box.File(QStringLiteral("meter.db"))).constData(), &locker), SQLITE_OK);
        QCOMPARE(sqlite3_exec(locker, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        break;
    case Setup::DataFolderBlocked:
        // The XDG data folder is a plain file: nothing can be made below it.
        QVERIFY(QDir(box.Xdg()).removeRecursively());
        QVERIFY(WriteFile(box.Xdg(), "not a folder"));
        break;
    }
    const QString untouchedPath = untouched.isEmpty() ? QString() : box.File(untouched);
    const QByteArray before = untouched.isEmpty() ? QByteArray() : Digest(untouchedPath);

    QProcess program;
    StartProgram(program, box, asNobody);
    QVERIFY(program.waitForStarted(10000));
    if (setup == Setup::DatabaseLockedBriefly) {
        WaitForFileText(box.File(QStringLiteral("logs/rotating.txt")), "waiting up to", 30000);
        QThread::msleep(1500);
        unlock();
    }
    if (runs) {
        const QByteArray log = WaitForFileText(box.File(QStringLiteral("logs/rotating.txt")), "main:start", 30000);
        QVERIFY(log.contains("main:start"));
        // Start-up is past the database once meter.db exists; give it a moment more.
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(box.File(QStringLiteral("meter.db"))) && timer.elapsed() < 30000)
            QThread::msleep(100);
        QThread::msleep(1000);
        const bool running = program.state() == QProcess::Running;
        Stop(program);
        QVERIFY2(running, program.readAllStandardError().constData());
        if (setup == Setup::DatabaseLockedBriefly)
            QVERIFY(WaitForFileText(box.File(QStringLiteral("logs/rotating.txt")), "waiting up to", 0).contains("waiting up to"));
    } else {
        const bool finished = program.waitForFinished(30000);
        if (!finished)
            Stop(program);
        QVERIFY2(finished, "the program must end when it can't keep its data");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(err.contains(stderrText), err.constData());
    }
    if (locker)
        unlock();
    if (!untouchedPath.isEmpty())
        QCOMPARE(Digest(untouchedPath), before);
}

// The package and About take the same project version; --version must print it
// without creating a data folder or needing a display.
void TestStartup::versionAnswersWithoutStarting()
{
    Sandbox box;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), box.Xdg());
    env.insert(QStringLiteral("HOME"), box.tmp.path());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(METER_ASSISTANT_PATH), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray("meter-assistant " METER_PROJECT_VERSION "\n"));
    QVERIFY(!QFile::exists(box.Xdg()));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"

