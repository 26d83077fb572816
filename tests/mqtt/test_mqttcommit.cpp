// A reading and its queued state message are one commit: the real polling
// cycle against fake meters, publishing on with no broker to take anything,
// is killed (SIGKILL) at moments of its own, again and again on one meter.db;
// every reading stored is then found with its message in the queue.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/topics.h"
#include "serial/serialportmgr.h"
#include "sqlfile.h"
#include "support/fakemeterset.h"
#include "support/pollingrun.h"
#include "support/testdatadir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <cstdio>

namespace {

const char kChildEnv[] = "METER_COMMIT_CHILD"; // "<meter.db path>|<broker port>"
const QString kPrefix = QStringLiteral("plant");

// Publishing on, to a broker at a port nobody listens on: nothing leaves the queue.
MqttPublisherOptions Unreachable(quint16 port, const QString &clientId)
{
    MqttPublisherOptions options;
    options.server.enabled = true;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = port;
    options.server.prefix = kPrefix;
    options.clientId = clientId;
    return options;
}

// Child mode: two fake meters polled cycle after cycle, publishing to a port
// nobody listens on, until killed; prints a line after each cycle.
int RunChild(const QByteArray &path, quint16 port)
{
    if (EnergyDbMgr::GetInstance()->Open(path) != 0)
        return 2;
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    mgr->SetPollingEnabled(false);
    FakeMeterSet meters(2);
    if (!meters.IsValid())
        return 3;
    for (int i = 0; i < meters.Count(); ++i) {
        if (!mgr->OpenPort(meters.Path(i), QStringLiteral("m%1").arg(i), 9600))
            return 4;
    }
    MqttPublisher publisher(Unreachable(port, QStringLiteral("commit-child")));
    if (!publisher.Start())
        return 5;
    for (int cycle = 0;; ++cycle) {
        meters.Meter(0).SetEnergy(1000 + cycle);
        if (!RunPollingCycle())
            return 6;
        std::printf("%d\n", cycle);
        std::fflush(stdout);
    }
}

QString Quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

class TestMqttCommit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueRefusingKeepsTheReadingsBack();
    void killedCycleLeavesNoReadingWithoutItsMessage();
};

// The readings that lack their state message in the queue.
qint64 ReadingsWithoutMessage(const QString &path)
{
    qint64 lacking = 0;
    for (const QString &meter : QueryOther(path, "SELECT DISTINCT metername FROM readings;")) {
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM readings AS r WHERE r.metername = %1 AND NOT "
                                           "EXISTS (SELECT 1 FROM mqttqueue AS q WHERE q.topic = %2 AND "
                                           "q.created = r.ts);")
                                .arg(Quoted(meter), Quoted(StateTopic(kPrefix, meter)));
        lacking += QueryOther(path, sql.toUtf8().constData()).value(0).toLongLong();
    }
    return lacking;
}

// Through a connection of its own that waits while the program's holds the file.
bool ExecOther(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    ok = ok && sqlite3_busy_timeout(db, 10000) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

qint64 Count(const QString &path, const char *sql)
{
    return QueryOther(path, sql).value(0).toLongLong();
}

// A queue that refuses the messages (here a trigger) fails the cycle's whole
// write: the readings wait with their messages and land with them later.
void TestMqttCommit::queueRefusingKeepsTheReadingsBack()
{
    TestDataDir dir;
    QVERIFY(dir.IsValid());
    const QString path = dir.Path() + QStringLiteral("/meter.db");
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(path.toUtf8()), 0);
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    mgr->SetPollingEnabled(false);
    FakeMeterSet meters(2);
    QVERIFY(meters.IsValid());
    for (int i = 0; i < meters.Count(); ++i)
        QVERIFY(mgr->OpenPort(meters.Path(i), QStringLiteral("m%1").arg(i), 9600));
    MqttPublisher publisher(Unreachable(1, QStringLiteral("commit-test")));
    QVERIFY(publisher.Start());

    QVERIFY(ExecOther(path, "CREATE TRIGGER refuse BEFORE INSERT ON mqttqueue BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    QVERIFY(RunPollingCycle());
    QCOMPARE(Count(path, "SELECT COUNT(*) FROM readings;"), qint64(0));
    QVERIFY(ExecOther(path, "DROP TRIGGER refuse;"));
    QVERIFY(RunPollingCycle());
    QCOMPARE(Count(path, "SELECT COUNT(*) FROM readings;"), qint64(4));
    QCOMPARE(ReadingsWithoutMessage(path), qint64(0));
    QCOMPARE(Count(path, "SELECT COUNT(*) FROM mqttqueue;"), qint64(4));
    QTRY_COMPARE_WITH_TIMEOUT(publisher.QueuedCount(), qint64(4), 20000);

    publisher.Stop(0);
    for (const QString &name : meters.Paths())
        mgr->ClosePort(name);
    EnergyDbMgr::GetInstance()->Close();
}

void TestMqttCommit::killedCycleLeavesNoReadingWithoutItsMessage()
{
    TestDataDir dir;
    QVERIFY(dir.IsValid());
    const QString path = dir.Path() + QStringLiteral("/meter.db");
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort(); // closed again: nothing answers there
    }
    qint64 readingsBefore = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildEnv), path + QLatin1Char('|') + QString::number(port));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(10000));
        // A few cycles, then a moment anywhere inside the next one.
        const int cycles = 1 + QRandomGenerator::global()->bounded(6);
        for (int seen = 0; seen < cycles;) {
            if (!child.canReadLine())
                QVERIFY2(child.waitForReadyRead(30000), "the child polls no more");
            while (child.canReadLine()) {
                child.readLine();
                ++seen;
            }
        }
        QThread::msleep(QRandomGenerator::global()->bounded(400));
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        QCOMPARE(QueryOther(path, "PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
        QCOMPARE(ReadingsWithoutMessage(path), qint64(0));
        const qint64 readings = Count(path, "SELECT COUNT(*) FROM readings;");
        QVERIFY2(readings > readingsBefore, "each round stores readings");
        readingsBefore = readings;
    }
}

int main(int argc, char **argv)
{
    const QByteArray child = qgetenv(kChildEnv);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        const int bar = child.lastIndexOf('|');
        return RunChild(child.left(bar), static_cast<quint16>(child.mid(bar + 1).toUInt()));
    }
    QCoreApplication app(argc, argv);
    TestMqttCommit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mqttcommit.moc"
