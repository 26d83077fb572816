// The headless service under a real start, no display variables set, with
// fake meters behind loopback gateways and a real Mosquitto broker: what it
// records and publishes, its end on SIGTERM, one recorder per data folder,
// and Home Assistant's view of it (discovery again, availability when killed).
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "fakemeter.h"
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "support/servicerun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Fake meters, each behind a gateway of its own on a loopback port.
struct Gateways {
    std::vector<std::unique_ptr<FakeMeter>> meters;

    bool Start(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto meter = std::make_unique<FakeMeter>();
            meter->SetVoltage(221.5 + i);
            meter->SetCurrent(1.25 + i);
            meter->SetPower(275.0 + 10 * i);
            meter->SetEnergy(123450 + i);
            if (!meter->ListenTcp(0, FakeMeterFraming::Rtu))
                return false;
            meters.push_back(std::move(meter));
        }
        return true;
    }
    [[nodiscard]] QList<ServiceRun::NetMeter> Rows() const
    {
        QList<ServiceRun::NetMeter> rows;
        for (std::size_t i = 0; i < meters.size(); ++i)
            rows.append({meters[i]->TcpPort(), QStringLiteral("M%1").arg(i + 1), 2});
        return rows;
    }
    [[nodiscard]] quint16 Port(int i) const { return meters.at(static_cast<std::size_t>(i))->TcpPort(); }
};

QByteArray ServerGroup(quint16 port)
{
    return "[Server]\nenabled=1\nhost=127.0.0.1\nport=" + QByteArray::number(port) +
           "\nprefix=plant\nclientId=svc-1\ndiscovery=1\n";
}

QJsonObject ParseObject(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

int CountLive(const QList<MqttSubscriber::Message> &messages, const QString &prefix)
{
    int count = 0;
    for (const MqttSubscriber::Message &message : messages)
        count += !message.retained && message.topic.startsWith(prefix) ? 1 : 0;
    return count;
}

} // namespace

class TestHeadless : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsPublishesAndEndsOnSigterm();
    void secondRecorderRefused_data();
    void secondRecorderRefused();
    void staleLockTakenOver();
    void homeAssistantSeesTheProgram();
};

void TestHeadless::recordsPublishesAndEndsOnSigterm()
{
    QTemporaryDir box;
    QVERIFY(box.isValid());
    MosquittoBroker broker(box.path());
    QVERIFY(broker.Start());
    MqttSubscriber subscriber(QStringLiteral("sub-headless"), false);
    QVERIFY(subscriber.Connect(broker.Port(), QStringLiteral("plant/#")));
    Gateways gateways;
    QVERIFY(gateways.Start(2));

    ServiceRun service;
    // "open at start" is off: the service opens every saved meter all the same.
    QVERIFY(service.WriteConfig(gateways.Rows(), ServerGroup(broker.Port())));
    QVERIFY(service.Start());
    QVERIFY2(service.WaitForLog("service: 2 of 2 saved meters open"), service.LogText().constData());
    QVERIFY(service.LogText().contains("service: opened M1 (127.0.0.1:" + QByteArray::number(gateways.Port(0))));

    // The process never has a widget or GUI library mapped.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(service.Pid()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt5Core"));
    QVERIFY2(!mapped.contains("libQt5Widgets") && !mapped.contains("libQt5Gui"), "a GUI library is loaded");

    const QString state1 = QStringLiteral("plant/%1/state").arg(ServiceRun::MeterId(gateways.Port(0)));
    const QString state2 = QStringLiteral("plant/%1/state").arg(ServiceRun::MeterId(gateways.Port(1)));
    QVERIFY(subscriber.WaitForLive(state1, 2, 30000));
    QVERIFY(subscriber.WaitForLive(state2, 2, 30000));
    const QJsonObject first = ParseObject(subscriber.LivePayloads(state1).last());
    QCOMPARE(first.value("voltage").toDouble(), 221.5);
    QCOMPARE(first.value("current").toDouble(), 1.25);
    QCOMPARE(first.value("power").toDouble(), 275.0);
    QCOMPARE(first.value("energy_kwh").toDouble(), 123.45);
    QCOMPARE(ParseObject(subscriber.LivePayloads(state2).last()).value("voltage").toDouble(), 222.5);
    QCOMPARE(subscriber.LastPayload(QStringLiteral("plant/status")), QByteArray("online"));

    int exitCode = -2;
    QVERIFY2(service.Terminate(10000, exitCode), "no end within 10 s of SIGTERM");
    QCOMPARE(exitCode, 0);
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LivePayloads(QStringLiteral("plant/status")).contains("offline");
    }, 20000));
    const QByteArray log = service.LogText();
    QVERIFY2(log.contains("service: signal 15 received, stopping"), log.constData());
    QVERIFY(log.contains("recorder: meter.db closed"));
    QVERIFY(log.contains("service: stopped"));
    // Closed, not left to be recovered: no journal, and the log checkpointed away.
    QVERIFY(!QFile::exists(service.DataDir() + QStringLiteral("/meter.db-journal")));
    QVERIFY(!QFile::exists(service.DataDir() + QStringLiteral("/meter.db-wal")));
    QVERIFY(!QFile::exists(service.DataDir() + QStringLiteral("/recorder.lock")));

    // What was stored: every meter's readings, with the values the meters gave.
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QCOMPARE(db->Open((service.DataDir() + QStringLiteral("/meter.db")).toUtf8()), 0);
    for (int i = 0; i < 2; ++i) {
        QList<ReadingRow> rows;
        QVERIFY(db->GetReadings(QStringLiteral("127.0.0.1:%1").arg(gateways.Port(i)), 0,
                                std::numeric_limits<qint64>::max(), rows));
        QVERIFY2(rows.size() >= 2, QByteArray::number(rows.size()).constData());
        QCOMPARE(rows.last().voltage.value_or(0), 221.5 + i);
        QCOMPARE(rows.last().energy.value_or(0), 123450 + i);
    }
    db->Close();
}

void TestHeadless::secondRecorderRefused_data()
{
    QTest::addColumn<bool>("firstIsWindow");
    QTest::addColumn<bool>("secondIsWindow");
    QTest::addColumn<QByteArray>("holder");
    QTest::newRow("service after the service") << false << false << QByteArray("(the service)");
    QTest::newRow("service after a window") << true << false << QByteArray("(the window)");
    QTest::newRow("window after the service") << false << true << QByteArray("(the service)");
    QTest::newRow("window after a window") << true << true << QByteArray("(the window)");
}

void TestHeadless::secondRecorderRefused()
{
    QFETCH(bool, firstIsWindow);
    QFETCH(bool, secondIsWindow);
    QFETCH(QByteArray, holder);
    QTemporaryDir box;
    QVERIFY(box.isValid());
    Gateways gateways;
    QVERIFY(gateways.Start(1));
    ServiceRun first(box.path());
    QVERIFY(first.WriteConfig(gateways.Rows()));
    QVERIFY(first.Start(firstIsWindow ? QStringList() : QStringList{QStringLiteral("--headless")}, firstIsWindow));
    QVERIFY2(first.WaitForLog("recorder: " + holder.mid(1, holder.size() - 2) + " records"),
             first.LogText().constData());

    // A window on the offscreen platform says it on stderr, where others show a box.
    ServiceRun second(box.path());
    QVERIFY(second.Start(secondIsWindow ? QStringList() : QStringList{QStringLiteral("--headless")}, secondIsWindow));
    QVERIFY2(second.WaitForEnd(30000), "the second recorder must end");
    QCOMPARE(second.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.Process().exitCode(), 1);
    const QByteArray said = second.Output();
    QVERIFY2(said.contains("is recorded by process " + QByteArray::number(first.Pid()) + ' ' + holder), said.constData());
    QVERIFY(first.WaitForLog("is recorded by process " + QByteArray::number(first.Pid())));
    QCOMPARE(first.Process().state(), QProcess::Running);
    int exitCode = -2;
    QVERIFY(first.Terminate(10000, exitCode));
}

void TestHeadless::staleLockTakenOver()
{
    QTemporaryDir box;
    QVERIFY(box.isValid());
    Gateways gateways;
    QVERIFY(gateways.Start(1));
    {
        ServiceRun crashed(box.path());
        QVERIFY(crashed.WriteConfig(gateways.Rows()));
        QVERIFY(crashed.Start());
        QVERIFY(crashed.WaitForLog("recorder: the service records"));
        crashed.Kill();
    }
    ServiceRun crashedDir(box.path());
    QVERIFY2(QFile::exists(crashedDir.DataDir() + QStringLiteral("/recorder.lock")), "a killed process leaves its lock");

    ServiceRun next(box.path());
    QVERIFY(next.Start());
    QVERIFY2(next.WaitForLog("service: 1 of 1 saved meters open"), next.LogText().constData());
    QCOMPARE(next.Process().state(), QProcess::Running);
    int exitCode = -2;
    QVERIFY(next.Terminate(10000, exitCode));
    QCOMPARE(exitCode, 0);
}

void TestHeadless::homeAssistantSeesTheProgram()
{
    QTemporaryDir box;
    QVERIFY(box.isValid());
    MosquittoBroker broker(box.path());
    QVERIFY(broker.Start());
    MqttSubscriber subscriber(QStringLiteral("sub-ha"), false);
    QVERIFY(subscriber.Connect(broker.Port(), QStringLiteral("#")));
    Gateways gateways;
    QVERIFY(gateways.Start(1));
    ServiceRun service;
    QVERIFY(service.WriteConfig(gateways.Rows(), ServerGroup(broker.Port())));
    QVERIFY(service.Start());
    const QString id = ServiceRun::MeterId(gateways.Port(0));
    const QString configs = QStringLiteral("homeassistant/");
    const auto allConfigs = [&](const QList<MqttSubscriber::Message> &messages) {
        return CountLive(messages, configs) >= 13;
    };
    QVERIFY(subscriber.WaitFor(allConfigs, 30000));

    // Each entity needs the meter's topic and the program's status.
    const QByteArray voltage =
        subscriber.LastPayload(QStringLiteral("homeassistant/sensor/plant_%1/voltage/config").arg(id));
    const QJsonObject config = ParseObject(voltage);
    QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
    QStringList topics;
    for (const QJsonValue &entry : config.value("availability").toArray())
        topics << entry.toObject().value("topic").toString();
    QCOMPARE(topics, (QStringList{QStringLiteral("plant/%1/availability").arg(id), QStringLiteral("plant/status")}));

    // Home Assistant restarted: it asks, every config comes again.
    subscriber.Clear();
    QProcess publish;
    publish.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("-p"), QString::number(broker.Port()),
                                                    QStringLiteral("-t"), QStringLiteral("homeassistant/status"),
                                                    QStringLiteral("-m"), QStringLiteral("online")});
    QVERIFY(publish.waitForFinished(10000));
    QCOMPARE(publish.exitCode(), 0);
    QVERIFY2(subscriber.WaitFor(allConfigs, 20000), "discovery not sent again");
    QVERIFY(!subscriber.LastPayload(QStringLiteral("homeassistant/sensor/plant_%1/voltage/config").arg(id)).isEmpty());

    // Killed: the broker's will makes the status, and with it every entity, unavailable,
    // while the meter's own topic still says online.
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(QStringLiteral("plant/%1/availability").arg(id)) == "online";
    }, 20000));
    service.Kill();
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(QStringLiteral("plant/status")) == "offline";
    }, 60000));
    QCOMPARE(subscriber.LastPayload(QStringLiteral("plant/%1/availability").arg(id)), QByteArray("online"));
    MqttSubscriber later(QStringLiteral("sub-ha-later"), false);
    QVERIFY(later.Connect(broker.Port(), QStringLiteral("plant/status")));
    QVERIFY(later.WaitFor([](const QList<MqttSubscriber::Message> &m) { return !m.isEmpty(); }, 10000));
    QCOMPARE(later.LastPayload(QStringLiteral("plant/status")), QByteArray("offline"));
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
