// meter.db at start as the user meets it: each bad file ends in one box that
// names the file, the reason and the log; a lock another program lets go of
// within the wait is waited for behind a small window, one held longer ends
// in the box too.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "support/messageboxwatcher.h"
#include "ui/databaseopener.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <sqlite3.h>

namespace {

const char kLogPath[] = "/var/tmp/meter-logs/rotating.txt";

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A real database of some pages, closed again.
bool MakeDatabase(const QString &path)
{
    if (EnergyDbMgr::GetInstance()->Open(path.toUtf8()) != 0)
        return false;
    CycleWrites writes;
    for (int day = 0; day < 600; ++day)
        writes.SetDayEnergy(QStringLiteral("COM%1").arg(day % 7), 20000 + day, day);
    const bool written = EnergyDbMgr::GetInstance()->WriteCycle(writes);
    EnergyDbMgr::GetInstance()->Close();
    if (!written)
        return false;
    return QFileInfo(path).size() > 8192;
}

QWidget *WaitWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("databaseWait") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Another program's connection holding the file's exclusive lock.
class OtherLock {
public:
    explicit OtherLock(const QString &path)
    {
        m_ok = sqlite3_open(QFile::encodeName(path).constData(), &m_db) == SQLITE_OK &&
               sqlite3_exec(m_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~OtherLock() { Release(); }
    [[nodiscard]] bool IsHeld() const { return m_ok && m_db; }
    void Release()
    {
        if (!m_db)
            return;
        sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_ok = false;
};

} // namespace

class TestDatabaseOpener : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void badFileEndsInOneBox_data();
    void badFileEndsInOneBox();
    void lockLetGoWithinTheWaitIsWaitedFor();
    void lockHeldPastTheWaitEndsInTheBox();

private:
    [[nodiscard]] QString DbPath() const { return m_dir->filePath(QStringLiteral("meter.db")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDatabaseOpener::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDatabaseOpener::cleanup()
{
    EnergyDbMgr::GetInstance()->Close();
}

void TestDatabaseOpener::badFileEndsInOneBox_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder") << "folder" << QStringLiteral("该路径不是文件（可能是一个文件夹）");
    QTest::newRow("not a database") << "garbage" << QStringLiteral("该文件不是数据库");
    QTest::newRow("truncated") << "truncated" << QStringLiteral("文件不完整（已被截断）");
}

void TestDatabaseOpener::badFileEndsInOneBox()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = DbPath();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("garbage")) {
        QVERIFY(WriteFile(path, QByteArray(4096, 'x')));
    } else {
        QVERIFY(MakeDatabase(path));
        QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
    }

    MessageBoxWatcher watcher;
    DbOpenFailure failure;
    QVERIFY(!OpenDatabaseAtStart(path, QString::fromLatin1(kLogPath), true, 10000, &failure));
    QCOMPARE(watcher.Boxes().size(), 1);
    const MessageBoxWatcher::Box &box = watcher.Boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("无法打开数据库"));
    QCOMPARE(box.text, QStringLiteral("无法打开电能数据库：\n%1\n\n原因：%2\n\n程序将退出。详情见日志：\n%3")
                           .arg(path, reason, QString::fromLatin1(kLogPath)));
    // Nothing waited: only a lock can pass.
    QVERIFY(failure.problem != DbProblem::Locked);
    QVERIFY(QFileInfo::exists(path));
}

void TestDatabaseOpener::lockLetGoWithinTheWaitIsWaitedFor()
{
    const QString path = DbPath();
    QVERIFY(MakeDatabase(path));
    OtherLock lock(path);
    QVERIFY(lock.IsHeld());
    bool waitShown = false;
    // Looked at while the wait runs, then the lock let go after about 1.5 s.
    QTimer::singleShot(700, [&] { waitShown = WaitWindow() != nullptr; });
    QTimer::singleShot(1500, [&] { lock.Release(); });
    MessageBoxWatcher watcher;
    QVERIFY(OpenDatabaseAtStart(path, QString::fromLatin1(kLogPath), true));
    QVERIFY(waitShown);
    QVERIFY(!WaitWindow());
    QVERIFY(watcher.Boxes().isEmpty());
    int energy = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(QStringLiteral("COM0"), 20000, energy));
    QCOMPARE(energy, 0);
}

void TestDatabaseOpener::lockHeldPastTheWaitEndsInTheBox()
{
    const QString path = DbPath();
    QVERIFY(MakeDatabase(path));
    OtherLock lock(path);
    QVERIFY(lock.IsHeld());
    MessageBoxWatcher watcher;
    DbOpenFailure failure;
    QVERIFY(!OpenDatabaseAtStart(path, QString::fromLatin1(kLogPath), true, 1500, &failure));
    QCOMPARE(failure.problem, DbProblem::Locked);
    QCOMPARE(watcher.Boxes().size(), 1);
    const QString text = watcher.Boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("原因：文件被另一个程序锁定（已等待 ")), qPrintable(text));
    QVERIFY(text.contains(path));
    QVERIFY(!WaitWindow());
    // Given up, nothing is held open: a later try finds the file free.
    lock.Release();
    QVERIFY(OpenDatabaseAtStart(path, QString::fromLatin1(kLogPath), true));
}

QTEST_MAIN(TestDatabaseOpener)
#include "test_databaseopener.moc"
