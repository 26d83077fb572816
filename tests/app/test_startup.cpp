#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Starts the real program with its data folder below `xdgHome`.
void StartProgram(QProcess &process, const QString &xdgHome, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdgHome);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(METER_ASSISTANT_PATH), QStringList());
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

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesDataFolder();
    void unusableDatabaseEndsWithError();
};

void TestStartup::firstStartCreatesDataFolder()
{
    QTemporaryDir tmp;
    // The XDG data folder itself doesn't exist yet on a fresh account.
    const QString xdg = tmp.path() + QStringLiteral("/fresh/share");
    const QString meterDir = xdg + QStringLiteral("/meter");

    QProcess program;
    StartProgram(program, xdg, tmp.path());
    QVERIFY(program.waitForStarted(10000));
    const QByteArray log = WaitForFileText(meterDir + QStringLiteral("/logs/rotating.txt"), "main:start", 20000);
    const bool stillRunning = program.state() == QProcess::Running;
    Stop(program);

    QVERIFY2(stillRunning, program.readAllStandardError().constData());
    QVERIFY(QFile::exists(meterDir + QStringLiteral("/cfg.conf")));
    QVERIFY(QFile::exists(meterDir + QStringLiteral("/meter.db")));
    const QByteArray firstLine = log.left(log.indexOf('\n') + 1);
    const QRegularExpression pattern(
        QStringLiteral(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[thread \d+\] main:start\r\n$)"));
    QVERIFY2(pattern.match(QString::fromUtf8(firstLine)).hasMatch(), firstLine.constData());

    QFile db(meterDir + QStringLiteral("/meter.db"));
    QVERIFY(db.open(QIODevice::ReadOnly));
    QVERIFY(db.read(16).startsWith("SQLite format 3"));
}

void TestStartup::unusableDatabaseEndsWithError()
{
    QTemporaryDir tmp;
    const QString xdg = tmp.path() + QStringLiteral("/share");
    const QString meterDir = xdg + QStringLiteral("/meter");
    QVERIFY(QDir().mkpath(meterDir + QStringLiteral("/meter.db")));

    QProcess program;
    StartProgram(program, xdg, tmp.path());
    QVERIFY(program.waitForStarted(10000));
    const bool finished = program.waitForFinished(20000);
    if (!finished)
        Stop(program);
    QVERIFY2(finished, "the program must end when its database can't be opened");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains("Cannot open database") || err.contains("SQL error"), err.constData());
    const QByteArray log = WaitForFileText(meterDir + QStringLiteral("/logs/rotating.txt"), "create db fail.exit.", 5000);
    QVERIFY2(log.contains("create db fail.exit."), log.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
