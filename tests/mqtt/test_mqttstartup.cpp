// The real program publishing: started with a Server group that enables it,
// it connects once its window is up; killed, the broker tells of it with the
// program's last will.
#include "mosquittobroker.h"
#include "mqttsubscriber.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestMqttStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void publishesOnceStartedAndLeavesAWill();

private:
    bool StartProgram(QProcess &process, const QTemporaryDir &box, const QByteArray &serverGroup);
};

bool TestMqttStartup::StartProgram(QProcess &process, const QTemporaryDir &box, const QByteArray &serverGroup)
{
    const QString dataDir = box.path() + QStringLiteral("/share/meter");
    if (!QDir().mkpath(dataDir))
        return false;
    QFile config(dataDir + QStringLiteral("/cfg.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(serverGroup) != serverGroup.size())
        return false;
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), box.path() + QStringLiteral("/share"));
    env.insert(QStringLiteral("HOME"), box.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/meter-test-bus"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(box.path() + QStringLiteral("/program.out"));
    process.start(QStringLiteral(METER_ASSISTANT_PATH), QStringList());
    return process.waitForStarted(20000);
}

void TestMqttStartup::publishesOnceStartedAndLeavesAWill()
{
    QTemporaryDir box;
    QVERIFY(box.isValid());
    QVERIFY(QDir().mkpath(box.path() + QStringLiteral("/broker")));
    MosquittoBroker broker(box.path() + QStringLiteral("/broker"));
    QVERIFY(broker.Start());
    MqttSubscriber subscriber(QStringLiteral("sub-startup"), false);
    QVERIFY(subscriber.Connect(broker.Port(), QStringLiteral("plant/#")));

    QProcess program;
    QVERIFY(StartProgram(program, box,
                         QStringLiteral("[Server]\nenabled=1\nhost=127.0.0.1\nport=%1\nprefix=plant\nclientId=desk-1\n")
                             .arg(broker.Port())
                             .toUtf8()));
    QVERIFY(subscriber.WaitForLive(QStringLiteral("plant/status"), 1, 60000));
    QCOMPARE(subscriber.LivePayloads(QStringLiteral("plant/status")).first(), QByteArray("online"));
    QVERIFY(QTest::qWaitFor([&] { return broker.LogText().contains(QStringLiteral(" as desk-1 ")); }, 30000));

    // A crash: no goodbye from the program, the broker sends its will.
    program.kill();
    QVERIFY(program.waitForFinished(20000));
    QVERIFY(subscriber.WaitForLive(QStringLiteral("plant/status"), 2, 60000));
    QCOMPARE(subscriber.LivePayloads(QStringLiteral("plant/status")).last(), QByteArray("offline"));
    // The will is retained: a client that comes later learns it too, not the "online" of before.
    MqttSubscriber later(QStringLiteral("sub-later"), false);
    QVERIFY(later.Connect(broker.Port(), QStringLiteral("plant/status")));
    QVERIFY(later.WaitFor([](const QList<MqttSubscriber::Message> &messages) { return !messages.isEmpty(); }, 20000));
    QVERIFY(later.Messages().first().retained);
    QCOMPARE(later.Messages().first().payload, QByteArray("offline"));
}

QTEST_GUILESS_MAIN(TestMqttStartup)
#include "test_mqttstartup.moc"
