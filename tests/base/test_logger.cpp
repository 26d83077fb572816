#include "base/logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

const QRegularExpression kLinePattern(
    QStringLiteral(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(info|error)\] \[thread \d+\] (.*)$)"));

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits for the library's own periodic flush, bounded generously.
QByteArray WaitForText(const QString &path, const QByteArray &needle)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray content;
    while (timer.elapsed() < 15000) {
        content = ReadAll(path);
        if (content.contains(needle))
            break;
        QThread::msleep(100);
    }
    return content;
}

} // namespace

class TestLogger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentBeforeInit();
    void linesFollowPatternAndContinueFile();

private:
    QTemporaryDir m_dir;
};

void TestLogger::silentBeforeInit()
{
    LogInfo("before init");
    LogError(nullptr);
    QVERIFY(!QFile::exists(m_dir.path() + QStringLiteral("/logs/rotating.txt")));
}

void TestLogger::linesFollowPatternAndContinueFile()
{
    const QString logPath = m_dir.path() + QStringLiteral("/logs/rotating.txt");
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("logs")));
    {
        QFile old(logPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier run\r\n");
    }

    QVERIFY(InitLogger(m_dir.path()));
    LogInfo(nullptr);
    LogInfo("main:start");
    LogError("query voltage error.serial port is COM3");

    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 500;
    std::vector<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(QThread::create([t] {
            for (int i = 0; i < kLinesPerThread; ++i)
                LogInfo(QStringLiteral("worker %1 line %2").arg(t).arg(i).toUtf8().constData());
        }));
        threads.back()->start();
    }
    for (QThread *t : threads) {
        QVERIFY(t->wait(10000));
        delete t;
    }
    LogInfo("last line");

    const QByteArray content = WaitForText(logPath, "last line");
    QVERIFY2(content.startsWith("earlier run\r\n"), "an existing log is continued, not truncated");
    const QList<QByteArray> lines = content.mid(13).split('\n');
    QCOMPARE(lines.last(), QByteArray()); // the file ends with a line end
    int workerLines = 0;
    QStringList messages;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QVERIFY2(lines[i].endsWith('\r'), "lines end with CRLF");
        const QString line = QString::fromUtf8(lines[i].chopped(1));
        const QRegularExpressionMatch m = kLinePattern.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        if (m.captured(2).startsWith(QLatin1String("worker ")))
            ++workerLines;
        else
            messages << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    QCOMPARE(workerLines, kThreads * kLinesPerThread);
    QCOMPARE(messages, (QStringList{"info main:start", "error query voltage error.serial port is COM3",
                                    "info last line"}));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
