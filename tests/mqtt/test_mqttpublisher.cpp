// The publisher against a real Mosquitto broker: fake meters polled through
// the real polling cycle, the messages read back by the test's own client.
#include "base/logger.h"
#include "data/dayenergy.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/topics.h"
#include "mqttsubscriber.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportmgr.h"
#include "support/fakemeterset.h"
#include "support/pollingrun.h"
#include "support/testdatadir.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QSet>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Generous bounds for things that take a moment; nothing asserts how long.
constexpr int kWaitMs = 30000;
const QString kPrefix = QStringLiteral("meter");

std::atomic<qint64> g_clockMsecs{0};

qint64 TestClock()
{
    return g_clockMsecs.load();
}

QJsonObject Json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QList<double> Energies(const QList<QByteArray> &states)
{
    QList<double> energies;
    for (const QByteArray &state : states)
        energies << Json(state).value(QStringLiteral("energy_kwh")).toDouble(-1);
    return energies;
}

QStringList Texts(const QList<QByteArray> &payloads)
{
    QStringList texts;
    for (const QByteArray &p : payloads)
        texts << QString::fromUtf8(p);
    return texts;
}

} // namespace

class TestMqttPublisher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void statesCarryTheReadings();
    void discovery_data();
    void discovery();
    void meterOfflineAndBack();
    void closedMeterGoesOffline();
    void brokerGapDeliveredOnceInOrder();
    void restartWithQueuedMessages();
    void queueBound_data();
    void queueBound();
    void wrongPasswordRefused();
    void silentPeerLoggedOnce();
    void stopSaysOffline();
    void unusableSettingsStayOff_data();
    void unusableSettingsStayOff();

private:
    MqttPublisherOptions Options(quint16 port) const;
    // Aliases "m0", "m1", ... unless given.
    void OpenMeters(int count, const QStringList &aliases = {});
    bool PollOnce();
    // Polls once with the meter's energy at count, the clock one period on.
    bool PollWithEnergy(int count);
    static bool WaitStatus(const MqttPublisher &publisher, MqttStatus status);
    [[nodiscard]] QString State(int meter) const { return StateTopic(kPrefix, m_meters->Path(meter)); }
    [[nodiscard]] QString Availability(int meter) const { return AvailabilityTopic(kPrefix, m_meters->Path(meter)); }
    // One of the meter's retained discovery configs.
    [[nodiscard]] QString EnergyConfig(int meter) const
    {
        return QStringLiteral("homeassistant/sensor/%1/energy/config").arg(DiscoveryNodeId(kPrefix, m_meters->Path(meter)));
    }
    [[nodiscard]] QStringList LogLines(const QString &containing) const;
    void ClearQueue();

    TestDataDir m_dataDir;
    QString m_dbPath;
    SerialPortMgr *m_mgr = nullptr;
    std::unique_ptr<QTemporaryDir> m_brokerDir;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<FakeMeterSet> m_meters;
};

void TestMqttPublisher::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(m_dataDir.Path()));
    m_dbPath = m_dataDir.Path() + QStringLiteral("/meter.db");
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_dbPath.toUtf8()), 0);
    m_mgr = SerialPortMgr::GetInstance();
    m_mgr->SetPollingEnabled(false);
}

void TestMqttPublisher::init()
{
    g_clockMsecs = QDateTime::currentMSecsSinceEpoch();
    SetResponseClock(&TestClock);
    m_brokerDir = std::make_unique<QTemporaryDir>(m_dataDir.Path() + QStringLiteral("/broker-XXXXXX"));
    QVERIFY(m_brokerDir->isValid());
    m_broker = std::make_unique<MosquittoBroker>(m_brokerDir->path());
}

void TestMqttPublisher::cleanup()
{
    if (m_meters) {
        for (const QString &name : m_meters->Paths()) {
            m_mgr->ClosePort(name);
            RealtimeDataMgr::GetInstance()->RemoveMeterSeries(name);
            RealtimeDataMgr::GetInstance()->RemoveMeterStatus(name);
            EnergyDbMgr::GetInstance()->DeleteDayRecords(name);
        }
    }
    m_meters.reset();
    ForgetAllDayEnergyStates();
    SetResponseClock(nullptr);
    m_broker.reset();
    m_brokerDir.reset();
    ClearQueue();
}

MqttPublisherOptions TestMqttPublisher::Options(quint16 port) const
{
    MqttPublisherOptions options;
    options.server.enabled = true;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = port;
    options.server.prefix = kPrefix;
    options.clientId = QStringLiteral("pub-%1").arg(QLatin1String(QTest::currentTestFunction()));
    // Quick retries keep the test short; the doubling is the same.
    options.firstRetryMs = 200;
    options.maxRetryMs = 1600;
    return options;
}

void TestMqttPublisher::OpenMeters(int count, const QStringList &aliases)
{
    m_meters = std::make_unique<FakeMeterSet>(count);
    QVERIFY(m_meters->IsValid());
    for (int i = 0; i < count; ++i)
        QVERIFY(m_mgr->OpenPort(m_meters->Path(i), i < aliases.size() ? aliases[i] : QStringLiteral("m%1").arg(i), 9600));
}

bool TestMqttPublisher::PollOnce()
{
    const bool finished = RunPollingCycle();
    g_clockMsecs += SerialPortMgr::kPollingIntervalMs;
    return finished;
}

bool TestMqttPublisher::PollWithEnergy(int count)
{
    m_meters->Meter(0).SetEnergy(count);
    return PollOnce();
}

bool TestMqttPublisher::WaitStatus(const MqttPublisher &publisher, MqttStatus status)
{
    return QTest::qWaitFor([&] { return publisher.Status() == status; }, kWaitMs);
}

QStringList TestMqttPublisher::LogLines(const QString &containing) const
{
    QStringList lines;
    for (const QString &line : FlushedLogText(m_dataDir.Path()).split(QLatin1Char('\n'))) {
        if (line.contains(containing))
            lines << line;
    }
    return lines;
}

void TestMqttPublisher::ClearQueue()
{
    QList<EnergyDbMgr::QueuedMessage> all;
    EnergyDbMgr::GetInstance()->NextMqtt(0, 1000000, all);
    QList<qint64> ids;
    for (const auto &m : all)
        ids << m.id;
    EnergyDbMgr::GetInstance()->RemoveMqtt(ids);
}

void TestMqttPublisher::statesCarryTheReadings()
{
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-states"), false);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("meter/#")));
    MqttPublisher publisher(Options(m_broker->Port()));
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    QVERIFY(subscriber.WaitFor([](const QList<MqttSubscriber::Message> &m) {
        return !m.isEmpty() && m.last().topic == QLatin1String("meter/status");
    }, kWaitMs));
    QCOMPARE(subscriber.LastPayload(QStringLiteral("meter/status")), QByteArray("online"));

    OpenMeters(2);
    const struct {
        double voltage, current, power;
        int energy, temperature;
        double powerFactor, frequency;
    } set[] = {{231.4, 3.2, 700.5, 1234, 40, 0.95, 49.9}, {228.8, 0.4, 80.1, 56789, 33, 0.5, 50.2}};
    for (int i = 0; i < 2; ++i) {
        FakeMeter &meter = m_meters->Meter(i);
        meter.SetVoltage(set[i].voltage);
        meter.SetCurrent(set[i].current);
        meter.SetPower(set[i].power);
        meter.SetEnergy(set[i].energy);
        meter.SetTemperature(set[i].temperature);
        meter.SetPowerFactor(set[i].powerFactor);
        meter.SetFrequency(set[i].frequency);
    }
    const qint64 cycleMsecs = g_clockMsecs;
    QVERIFY(PollOnce());
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(subscriber.WaitForLive(State(i), 1, kWaitMs), qPrintable(State(i)));
        const QJsonObject state = Json(subscriber.LivePayloads(State(i)).first());
        QCOMPARE(state.value("voltage").toDouble(), set[i].voltage);
        QCOMPARE(state.value("current").toDouble(), set[i].current);
        QCOMPARE(state.value("power").toDouble(), set[i].power);
        QCOMPARE(state.value("energy_kwh").toDouble(), set[i].energy / 1000.0);
        QCOMPARE(state.value("temperature").toDouble(), double(set[i].temperature));
        QCOMPARE(state.value("power_factor").toDouble(), set[i].powerFactor);
        QCOMPARE(state.value("frequency").toDouble(), set[i].frequency);
        QCOMPARE(state.value("day_energy_kwh").toDouble(-1), 0.0); // the day's first reading
        QVERIFY(state.contains("work_time_min"));
        QCOMPARE(state.value("alias").toString(), QStringLiteral("m%1").arg(i));
        const qint64 time =
            QDateTime::fromString(state.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        QVERIFY2(time >= cycleMsecs && time < cycleMsecs + SerialPortMgr::kPollingIntervalMs,
                 qPrintable(state.value("time").toString()));
        const QJsonObject alarms = state.value("alarms").toObject();
        QCOMPARE(alarms.size(), 6);
        for (const QString &key : alarms.keys())
            QCOMPARE(alarms.value(key).toBool(true), false);
        QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
            return subscriber.LastPayload(Availability(i)) == "online";
        }, kWaitMs));
    }
    for (const MqttSubscriber::Message &message : subscriber.Messages()) {
        if (message.topic.endsWith(QStringLiteral("/state")))
            QCOMPARE(message.qos, 1);
    }

    // A meter over its temperature threshold shows in the alarms.
    m_meters->Meter(1).SetTemperature(95);
    QVERIFY(PollOnce());
    QVERIFY(subscriber.WaitForLive(State(1), 2, kWaitMs));
    const QJsonObject hot = Json(subscriber.LivePayloads(State(1)).last());
    QCOMPARE(hot.value("alarms").toObject().value("over_temperature").toBool(), true);
    QCOMPARE(hot.value("alarms").toObject().value("over_voltage").toBool(), false);

    // Retained: a client that comes later gets the last state and availability at once.
    MqttSubscriber late(QStringLiteral("sub-late"), false);
    QVERIFY(late.Connect(m_broker->Port(), QStringLiteral("meter/#")));
    QVERIFY(late.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return late.LastPayload(State(1)) == subscriber.LivePayloads(State(1)).last() &&
               late.LastPayload(Availability(0)) == "online" && late.LastPayload(StatusTopic(kPrefix)) == "online";
    }, kWaitMs));
    // Each topic's first message is the retained one; another meter's state of
    // the last cycle, still on its way when the client subscribed, then
    // reaches it live, without the flag.
    QSet<QString> seen;
    for (const MqttSubscriber::Message &message : late.Messages()) {
        if (!seen.contains(message.topic))
            QVERIFY2(message.retained, qPrintable(message.topic));
        seen.insert(message.topic);
    }
}

void TestMqttPublisher::discovery_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestMqttPublisher::discovery()
{
    QFETCH(bool, enabled);
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-discovery"), false);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("#")));
    MqttPublisherOptions options = Options(m_broker->Port());
    options.server.discovery = enabled;
    MqttPublisher publisher(options);
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    OpenMeters(1, {QStringLiteral("车间一号")});
    QVERIFY(PollOnce());
    QVERIFY(subscriber.WaitForLive(State(0), 1, kWaitMs));

    const QString node = DiscoveryNodeId(kPrefix, m_meters->Path(0));
    QMap<QString, QJsonObject> configs;
    for (const MqttSubscriber::Message &message : subscriber.Messages()) {
        if (!message.topic.startsWith(QStringLiteral("homeassistant/")))
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(message.payload, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), message.payload.constData());
        configs.insert(message.topic, doc.object());
    }
    if (!enabled) {
        QVERIFY(configs.isEmpty());
        return;
    }
    QStringList sensors;
    QStringList alarms;
    for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
        const QStringList levels = it.key().split(QLatin1Char('/'));
        QCOMPARE(levels.size(), 5);
        QCOMPARE(levels[2], node);
        QCOMPARE(levels[4], QStringLiteral("config"));
        (levels[1] == QLatin1String("sensor") ? sensors : alarms) << levels[3];
        const QJsonObject &config = it.value();
        QCOMPARE(config.value("state_topic").toString(), State(0));
        QCOMPARE(config.value("availability").toArray().first().toObject().value("topic").toString(), Availability(0));
        QCOMPARE(config.value("unique_id").toString(), node + QLatin1Char('_') + levels[3]);
        QVERIFY(config.value("value_template").toString().startsWith(QStringLiteral("{{")));
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("name").toString(), QStringLiteral("车间一号"));
        QCOMPARE(device.value("identifiers").toArray().first().toString(), node);
        QVERIFY(!device.value("manufacturer").toString().isEmpty());
        QVERIFY(!device.value("model").toString().isEmpty());
    }
    sensors.sort();
    alarms.sort();
    QCOMPARE(sensors, (QStringList{"current", "energy", "frequency", "power", "power_factor", "temperature", "voltage"}));
    QCOMPARE(alarms, (QStringList{"over_current", "over_energy", "over_power", "over_temperature", "over_voltage",
                                  "over_work_time"}));
    const QJsonObject energy = configs.value(QStringLiteral("homeassistant/sensor/%1/energy/config").arg(node));
    QCOMPARE(energy.value("device_class").toString(), QStringLiteral("energy"));
    QCOMPARE(energy.value("state_class").toString(), QStringLiteral("total_increasing"));
    QCOMPARE(energy.value("unit_of_measurement").toString(), QStringLiteral("kWh"));

    // Retained, so Home Assistant finds the meter whenever it starts.
    MqttSubscriber late(QStringLiteral("sub-discovery-late"), false);
    QVERIFY(late.Connect(m_broker->Port(), QStringLiteral("homeassistant/#")));
    QVERIFY(late.WaitFor([&](const QList<MqttSubscriber::Message> &m) { return m.size() >= configs.size(); }, kWaitMs));
    for (const MqttSubscriber::Message &message : late.Messages()) {
        QVERIFY(message.retained);
        QCOMPARE(QJsonDocument::fromJson(message.payload).object(), configs.value(message.topic));
    }
}

void TestMqttPublisher::meterOfflineAndBack()
{
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-offline"), false);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("meter/#")));
    MqttPublisher publisher(Options(m_broker->Port()));
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    OpenMeters(2);
    FakeMeter &meter = m_meters->Meter(0);

    QVERIFY(PollWithEnergy(2000));
    QVERIFY(subscriber.WaitForLive(Availability(0), 1, kWaitMs));
    meter.SetSilent(true);
    QVERIFY(PollWithEnergy(2001));
    QVERIFY(subscriber.WaitForLive(Availability(0), 2, kWaitMs));
    meter.SetSilent(false);
    QVERIFY(PollWithEnergy(2002));
    QVERIFY(subscriber.WaitForLive(Availability(0), 3, kWaitMs));
    QVERIFY(subscriber.WaitForLive(State(0), 2, kWaitMs));
    // The other meter's third state closes the run: everything before it is in.
    QVERIFY(subscriber.WaitForLive(State(1), 3, kWaitMs));

    QCOMPARE(Texts(subscriber.LivePayloads(Availability(0))), (QStringList{"online", "offline", "online"}));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(1))), QStringList{"online"});
    // No state while silent: the retained one keeps its last values.
    QCOMPARE(Energies(subscriber.LivePayloads(State(0))), (QList<double>{2.0, 2.002}));
}

// A meter closed in the program says "offline" once, whether the broker is
// there at that moment or only at the next connect, and a reconnect no longer
// announces it; its discovery config stays. Opened and polled again, it is back.
void TestMqttPublisher::closedMeterGoesOffline()
{
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-closed"), true);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("#")));
    MqttPublisherOptions options = Options(m_broker->Port());
    options.server.discovery = true;
    MqttPublisher publisher(options);
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    OpenMeters(3); // 0 closed while connected, 2 while the broker is away, 1 stays
    QVERIFY(PollOnce());
    for (int i = 0; i < 3; ++i)
        QVERIFY(subscriber.WaitForLive(State(i), 1, kWaitMs));

    QVERIFY(m_mgr->ClosePort(m_meters->Path(0)));
    QVERIFY(subscriber.WaitForLive(Availability(0), 2, kWaitMs));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(0))), (QStringList{"online", "offline"}));

    QVERIFY(m_broker->Stop());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connecting));
    QVERIFY(m_mgr->ClosePort(m_meters->Path(2)));
    QVERIFY(m_broker->Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    QVERIFY(PollOnce());
    // The open meter's state of this cycle comes after all the connect sent.
    QVERIFY(subscriber.WaitForLive(State(1), 2, kWaitMs));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(0))), (QStringList{"online", "offline"}));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(1))), (QStringList{"online", "online"}));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(2))), (QStringList{"online", "offline"}));
    QCOMPARE(subscriber.LivePayloads(EnergyConfig(0)).size(), 1);
    QCOMPARE(subscriber.LivePayloads(EnergyConfig(1)).size(), 2);
    QCOMPARE(subscriber.LivePayloads(EnergyConfig(2)).size(), 1);

    MqttSubscriber late(QStringLiteral("sub-closed-late"), false);
    QVERIFY(late.Connect(m_broker->Port(), QStringLiteral("#")));
    QVERIFY(late.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        for (int i = 0; i < 3; ++i) {
            if (late.LastPayload(Availability(i)).isEmpty() || late.LastPayload(EnergyConfig(i)).isEmpty())
                return false;
        }
        return true;
    }, kWaitMs));
    QCOMPARE(late.LastPayload(Availability(0)), QByteArray("offline"));
    QCOMPARE(late.LastPayload(Availability(1)), QByteArray("online"));
    QCOMPARE(late.LastPayload(Availability(2)), QByteArray("offline"));

    QVERIFY(m_mgr->OpenPort(m_meters->Path(0), QStringLiteral("m0"), 9600));
    QVERIFY(PollOnce());
    QVERIFY(subscriber.WaitForLive(State(0), 2, kWaitMs));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(0))), (QStringList{"online", "offline", "online"}));
    QCOMPARE(Texts(subscriber.LivePayloads(Availability(2))), (QStringList{"online", "offline"}));
}

// The broker goes away for a while: readings of the gap are queued in
// meter.db and arrive once each, in order, when it is back.
void TestMqttPublisher::brokerGapDeliveredOnceInOrder()
{
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-gap"), true);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("meter/+/state")));
    MqttPublisher publisher(Options(m_broker->Port()));
    QSignalSpy changes(&publisher, &MqttPublisher::StatusChanged);
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    OpenMeters(1);

    QList<double> expected;
    int count = 1000;
    for (int i = 0; i < 2; ++i, count += 3) {
        QVERIFY(PollWithEnergy(count));
        expected << count / 1000.0;
    }
    QVERIFY(subscriber.WaitForLive(State(0), 2, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return publisher.QueuedCount() == 0; }, kWaitMs));

    QVERIFY(m_broker->Stop());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connecting));
    const int gap = 5;
    for (int i = 0; i < gap; ++i, count += 3) {
        QVERIFY(PollWithEnergy(count));
        expected << count / 1000.0;
    }
    QVERIFY(QTest::qWaitFor([&] { return publisher.QueuedCount() == gap; }, kWaitMs));
    QCOMPARE(publisher.Status(), MqttStatus::Connecting);

    QVERIFY(m_broker->Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    QVERIFY(QTest::qWaitFor([&] { return publisher.QueuedCount() == 0; }, kWaitMs));
    QVERIFY(PollWithEnergy(count));
    expected << count / 1000.0;
    QVERIFY(subscriber.WaitForLive(State(0), expected.size(), kWaitMs));
    QCOMPARE(Energies(subscriber.LivePayloads(State(0))), expected);

    QList<MqttStatus> seen;
    for (const QList<QVariant> &change : qAsConst(changes))
        seen << change.at(0).value<MqttStatus>();
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    QCOMPARE(seen, (QList<MqttStatus>{MqttStatus::Connecting, MqttStatus::Connected, MqttStatus::Connecting,
                                      MqttStatus::Connected}));
    QCOMPARE(LogLines(QStringLiteral("mqtt: connection to 127.0.0.1:%1 lost").arg(m_broker->Port())).size(), 1);
}

// Readings queued while no broker was there outlive the publisher and the
// database connection, as across a restart of the program.
void TestMqttPublisher::restartWithQueuedMessages()
{
    const quint16 port = m_broker->Port();
    OpenMeters(1);
    QList<double> expected;
    {
        MqttPublisher first(Options(port));
        QVERIFY(first.Start());
        QVERIFY(WaitStatus(first, MqttStatus::Connecting));
        for (int count : {500, 503, 506, 509}) {
            QVERIFY(PollWithEnergy(count));
            expected << count / 1000.0;
        }
        QVERIFY(QTest::qWaitFor([&] { return first.QueuedCount() == expected.size(); }, kWaitMs));
        QVERIFY(first.Stop());
    }
    EnergyDbMgr::GetInstance()->Close();
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_dbPath.toUtf8()), 0);

    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-restart"), false);
    QVERIFY(subscriber.Connect(port, QStringLiteral("meter/+/state")));
    MqttPublisher second(Options(port));
    QVERIFY(second.Start());
    QVERIFY(WaitStatus(second, MqttStatus::Connected));
    QVERIFY(QTest::qWaitFor([&] { return second.QueuedCount() == 0; }, kWaitMs));
    QVERIFY(PollWithEnergy(512));
    expected << 0.512;
    QVERIFY(subscriber.WaitForLive(State(0), expected.size(), kWaitMs));
    QCOMPARE(Energies(subscriber.LivePayloads(State(0))), expected);
}

void TestMqttPublisher::queueBound_data()
{
    QTest::addColumn<qint64>("maxMessages");
    QTest::addColumn<qint64>("maxAgeMs");
    QTest::addColumn<QList<qint64>>("agesMs"); // how old each gap reading is made, by the meter's clock
    QTest::addColumn<QList<int>>("delivered"); // indexes of the gap readings that must arrive
    const qint64 hour = 3600 * 1000;
    QTest::newRow("count") << qint64(3) << 7 * 24 * hour << QList<qint64>{0, 0, 0, 0, 0, 0} << QList<int>{3, 4, 5};
    QTest::newRow("age") << qint64(100000) << hour << QList<qint64>{3 * hour, 2 * hour, 2 * hour, 0, 0, 0}
                         << QList<int>{3, 4, 5};
    QTest::newRow("both") << qint64(2) << hour << QList<qint64>{2 * hour, 0, 0, 0} << QList<int>{2, 3};
}

void TestMqttPublisher::queueBound()
{
    QFETCH(qint64, maxMessages);
    QFETCH(qint64, maxAgeMs);
    QFETCH(QList<qint64>, agesMs);
    QFETCH(QList<int>, delivered);
    const quint16 port = m_broker->Port();
    OpenMeters(1);
    MqttPublisherOptions options = Options(port);
    options.maxQueueMessages = maxMessages;
    options.maxQueueAgeMs = maxAgeMs;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<double> expected;
    {
        MqttPublisher queueing(options);
        QVERIFY(queueing.Start());
        QVERIFY(WaitStatus(queueing, MqttStatus::Connecting));
        const int dropLinesBefore = LogLines(QStringLiteral("mqtt: queue bound")).size();
        for (int i = 0; i < agesMs.size(); ++i) {
            const int count = 700 + 3 * i;
            // The day rule holds back a count from a clock that jumped; only
            // the age of the message matters here, the energy tells them apart.
            ForgetAllDayEnergyStates();
            g_clockMsecs = now - agesMs[i];
            QVERIFY(PollWithEnergy(count));
            if (delivered.contains(i))
                expected << count / 1000.0;
        }
        QVERIFY(QTest::qWaitFor([&] { return queueing.QueuedCount() == expected.size(); }, kWaitMs));
        QVERIFY(LogLines(QStringLiteral("mqtt: queue bound")).size() > dropLinesBefore);
    }

    // The queue is meter.db's. A publisher started again once the subscriber
    // listens sends what it holds: a publisher that kept retrying could reach
    // the restarted broker first, and its messages would come to the
    // subscriber as one retained state instead of each in turn.
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-bound"), false);
    QVERIFY(subscriber.Connect(port, QStringLiteral("meter/+/state")));
    MqttPublisher publisher(options);
    QVERIFY(publisher.Start());
    QVERIFY(WaitStatus(publisher, MqttStatus::Connected));
    QVERIFY(QTest::qWaitFor([&] { return publisher.QueuedCount() == 0; }, kWaitMs));
    ForgetAllDayEnergyStates();
    g_clockMsecs = now;
    QVERIFY(PollWithEnergy(900)); // the last one through: all before it have arrived
    expected << 0.9;
    QVERIFY(subscriber.WaitForLive(State(0), expected.size(), kWaitMs));
    QCOMPARE(Energies(subscriber.LivePayloads(State(0))), expected);
}

void TestMqttPublisher::wrongPasswordRefused()
{
    const QString user = QStringLiteral("meter-user");
    const QString right = QStringLiteral("Right-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString wrong = QStringLiteral("Wrong-%1").arg(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(m_broker->Start({{user, right}}));
    MqttSubscriber subscriber(QStringLiteral("sub-auth"), false);
    subscriber.SetCredentials(user, right);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("meter/#")));

    MqttPublisherOptions options = Options(m_broker->Port());
    options.server.user = user;
    options.password = wrong;
    MqttPublisher refused(options);
    QSignalSpy changes(&refused, &MqttPublisher::StatusChanged);
    QVERIFY(refused.Start());
    QVERIFY(WaitStatus(refused, MqttStatus::Refused));
    QVERIFY(QTest::qWaitFor([&] { return !changes.isEmpty() && changes.last().at(0).value<MqttStatus>() == MqttStatus::Refused; },
                            kWaitMs));
    // It keeps trying, and the status keeps saying why it is not in.
    const QString clientId = options.clientId;
    QVERIFY(QTest::qWaitFor([&] { return m_broker->LogText().count(QStringLiteral("not authorised")) >= 3; }, kWaitMs));
    QCOMPARE(refused.Status(), MqttStatus::Refused);
    QVERIFY(subscriber.LastPayload(StatusTopic(kPrefix)).isEmpty());
    // Logged when it began, not at every attempt.
    QCOMPARE(LogLines(QStringLiteral("refused the connection")).size(), 1);
    QVERIFY(refused.Stop());

    options.password = right;
    MqttPublisher accepted(options);
    QVERIFY(accepted.Start());
    QVERIFY(WaitStatus(accepted, MqttStatus::Connected));
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(StatusTopic(kPrefix)) == "online";
    }, kWaitMs));
    QVERIFY(!LogLines(QStringLiteral("refused the connection")).isEmpty());
    const QString log = FlushedLogText(m_dataDir.Path());
    QVERIFY2(!log.contains(wrong) && !log.contains(right), "a password reached the log");
}

// A peer that takes the connection and never answers is tried again and
// again, "connecting", and the log says so once.
void TestMqttPublisher::silentPeerLoggedOnce()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int accepted = 0;
    connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (silent.nextPendingConnection()) // kept open, children of the server
            ++accepted;
    });
    MqttPublisherOptions options = Options(silent.serverPort());
    options.connectTimeoutMs = 300;
    MqttPublisher publisher(options);
    QVERIFY(publisher.Start());
    QVERIFY(QTest::qWaitFor([&] { return accepted >= 3; }, kWaitMs));
    QCOMPARE(publisher.Status(), MqttStatus::Connecting);
    QCOMPARE(LogLines(QStringLiteral("mqtt: cannot connect to 127.0.0.1:%1: no answer in time").arg(silent.serverPort()))
                 .size(),
             1);
    QVERIFY(publisher.Stop());
}

// A clean stop tells the broker first: the program and its meters go offline.
void TestMqttPublisher::stopSaysOffline()
{
    QVERIFY(m_broker->Start());
    MqttSubscriber subscriber(QStringLiteral("sub-stop"), false);
    QVERIFY(subscriber.Connect(m_broker->Port(), QStringLiteral("meter/#")));
    auto publisher = std::make_unique<MqttPublisher>(Options(m_broker->Port()));
    QVERIFY(publisher->Start());
    QVERIFY(WaitStatus(*publisher, MqttStatus::Connected));
    OpenMeters(2);
    QVERIFY(PollOnce());
    QVERIFY(subscriber.WaitForLive(State(0), 1, kWaitMs));
    QVERIFY(subscriber.WaitForLive(State(1), 1, kWaitMs));
    QVERIFY(publisher->Stop());
    QCOMPARE(publisher->Status(), MqttStatus::Off);
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(StatusTopic(kPrefix)) == "offline" &&
               subscriber.LastPayload(Availability(0)) == "offline" && subscriber.LastPayload(Availability(1)) == "offline";
    }, kWaitMs));
    // Readings after the stop go nowhere and queue nothing.
    QVERIFY(PollOnce());
    QCOMPARE(publisher->QueuedCount(), qint64(0));
    QList<EnergyDbMgr::QueuedMessage> left;
    QVERIFY(EnergyDbMgr::GetInstance()->NextMqtt(0, 10, left));
    QVERIFY(left.isEmpty());
}

void TestMqttPublisher::unusableSettingsStayOff_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("no host") << "" << 1883 << "meter";
    QTest::newRow("port 0") << "127.0.0.1" << 0 << "meter";
    QTest::newRow("port too big") << "127.0.0.1" << 65536 << "meter";
    QTest::newRow("wildcard prefix") << "127.0.0.1" << 1883 << "meter/#";
}

void TestMqttPublisher::unusableSettingsStayOff()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, prefix);
    MqttPublisherOptions options = Options(1883);
    options.server.host = host;
    options.server.port = port;
    options.server.prefix = prefix;
    MqttPublisher publisher(options);
    QVERIFY(!publisher.Start());
    QCOMPARE(publisher.Status(), MqttStatus::Off);
    QVERIFY(!LogLines(QStringLiteral("mqtt: not started")).isEmpty());
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "test_mqttpublisher.moc"
