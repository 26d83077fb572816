// Topic names, state and discovery payloads, and the reconnect back-off: the
// pure parts of publishing, without a broker.
#include "mqtt/mqttpublisher.h"
#include "mqtt/payloads.h"
#include "mqtt/topics.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <ctime>
#include <stdlib.h>

namespace {

QJsonObject Parse(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject{{QStringLiteral("<unparsable>"), QString::fromUtf8(json)}};
    return doc.object();
}

QStringList SortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

MeterReading FullReading()
{
    MeterReading r;
    r.meterName = QStringLiteral("/dev/pts/3");
    r.alias = QStringLiteral("车间一号");
    r.msecs = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 0, 250), Qt::UTC).toMSecsSinceEpoch();
    r.online = true;
    r.voltage = 230.1;
    r.current = 2.5;
    r.power = 575.2;
    r.energyCount = 560;
    r.dayEnergy = 60;
    r.powerFactor = 0.98;
    r.temperature = 31;
    r.workTime = 125;
    r.frequency = 50.1;
    AlarmFlags alarms;
    alarms.overTemperature = true;
    alarms.overPower = true;
    r.alarms = alarms;
    return r;
}

void SetTimeZone(const QByteArray &zone)
{
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

using ReadingEdit = std::function<void(MeterReading &)>;

} // namespace

Q_DECLARE_METATYPE(ReadingEdit)

class TestMqttPayloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void meterIds_data();
    void meterIds();
    void meterIdsOfAnyNameAreOneSafeLevel();
    void topics();
    void prefixes_data();
    void prefixes();
    void clientIdStablePerFolder();
    void stateValues();
    void stateCarriesTheTariff();
    void stateLeavesOutWhatIsMissing_data();
    void stateLeavesOutWhatIsMissing();
    void timeCarriesTheOffset_data();
    void timeCarriesTheOffset();
    void discoveryDevice();
    void discoverySensors_data();
    void discoverySensors();
    void discoveryAlarms();
    void discoveryTemplatesReadStateKeys();
    void discoveryPrefixesMakeOtherDevices();
    void retryBackOff_data();
    void retryBackOff();
};

void TestMqttPayloads::meterIds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::newRow("pty") << "/dev/pts/3" << "dev_pts_3";
    QTest::newRow("usb adapter") << "/dev/ttyUSB0" << "dev_ttyusb0";
    QTest::newRow("windows port") << "COM3" << "com3";
    QTest::newRow("device on a bus") << "COM3#5" << "com3_5";
    QTest::newRow("tcp host") << "host:502" << "host_502";
    QTest::newRow("ip and port") << "192.168.1.20:502" << "192_168_1_20_502";
    QTest::newRow("wildcards and levels") << "a+b/c#d" << "a_b_c_d";
    QTest::newRow("hyphen and underscore kept") << "my-meter_1" << "my-meter_1";
    QTest::newRow("underscores trimmed") << "__x__" << "x";
    QTest::newRow("hyphens at the ends kept") << "-x-" << "-x-";
    QTest::newRow("spaces") << " Meter 2 " << "meter_2";
}

void TestMqttPayloads::meterIds()
{
    QFETCH(QString, name);
    QFETCH(QString, id);
    QCOMPARE(MeterTopicId(name), id);
}

// Whatever the name, the id is one non-empty topic level of [a-z0-9_-],
// the same every time; names with nothing left map to distinct hashed ids.
void TestMqttPayloads::meterIdsOfAnyNameAreOneSafeLevel()
{
    const QRegularExpression safe(QStringLiteral("^[a-z0-9-]([a-z0-9_-]*[a-z0-9-])?$"));
    const QRegularExpression hashed(QStringLiteral("^meter_[0-9a-f]{8}$"));
    QRandomGenerator random(20250301);
    const QString alphabet = QStringLiteral("aZ09_-/+#:. \t\\é电表$\u0000");
    for (int i = 0; i < 2000; ++i) {
        QString name;
        const int length = random.bounded(12);
        for (int c = 0; c < length; ++c)
            name += alphabet.at(random.bounded(alphabet.size()));
        const QString id = MeterTopicId(name);
        QVERIFY2(safe.match(id).hasMatch() || hashed.match(id).hasMatch(), qPrintable(name + QStringLiteral(" -> ") + id));
        QCOMPARE(MeterTopicId(name), id);
    }
    for (const QString &name : {QString(), QStringLiteral("电表"), QStringLiteral("水表"), QStringLiteral("///")})
        QVERIFY2(hashed.match(MeterTopicId(name)).hasMatch(), qPrintable(name));
    QVERIFY(MeterTopicId(QStringLiteral("电表")) != MeterTopicId(QStringLiteral("水表")));
    QVERIFY(MeterTopicId(QString()) != MeterTopicId(QStringLiteral("///")));
}

void TestMqttPayloads::topics()
{
    QCOMPARE(StateTopic(QStringLiteral("meter"), QStringLiteral("/dev/pts/3")), QStringLiteral("meter/dev_pts_3/state"));
    QCOMPARE(AvailabilityTopic(QStringLiteral("site/a"), QStringLiteral("COM3#5")),
             QStringLiteral("site/a/com3_5/availability"));
    QCOMPARE(StatusTopic(QStringLiteral("meter")), QStringLiteral("meter/status"));
    QCOMPARE(DiscoveryNodeId(QStringLiteral("site/a"), QStringLiteral("COM3")), QStringLiteral("site_a_com3"));
}

void TestMqttPayloads::prefixes_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << "meter" << true;
    QTest::newRow("two levels") << "plant/east" << true;
    QTest::newRow("unicode") << "电表" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading slash") << "/meter" << false;
    QTest::newRow("plus") << "me+ter" << false;
    QTest::newRow("hash at the end") << "meter/#" << false;
    QTest::newRow("hash inside") << "a#b" << false;
}

void TestMqttPayloads::prefixes()
{
    QFETCH(QString, prefix);
    QTEST(IsValidTopicPrefix(prefix), "valid");
}

void TestMqttPayloads::clientIdStablePerFolder()
{
    const QString a = DefaultClientId(QStringLiteral("/home/a/.local/share/meter"));
    QCOMPARE(DefaultClientId(QStringLiteral("/home/a/.local/share/meter")), a);
    QVERIFY(DefaultClientId(QStringLiteral("/home/b/.local/share/meter")) != a);
    QVERIFY2(QRegularExpression(QStringLiteral("^meter-[a-z0-9_-]{1,8}-[0-9a-f]{8}$")).match(a).hasMatch(), qPrintable(a));
    QVERIFY(a.size() <= 23);
}

void TestMqttPayloads::stateValues()
{
    const MeterReading reading = FullReading();
    const QJsonObject state = Parse(StatePayload(reading));
    QCOMPARE(SortedKeys(state), (QStringList{"alarms", "alias", "current", "day_energy_kwh", "energy_kwh", "frequency",
                                             "power", "power_factor", "temperature", "time", "voltage",
                                             "work_time_min"}));
    QCOMPARE(state.value("voltage").toDouble(), *reading.voltage);
    QCOMPARE(state.value("current").toDouble(), *reading.current);
    QCOMPARE(state.value("power").toDouble(), *reading.power);
    QCOMPARE(state.value("energy_kwh").toDouble(), *reading.energyCount / 1000.0);
    QCOMPARE(state.value("day_energy_kwh").toDouble(), *reading.dayEnergy / 1000.0);
    QCOMPARE(state.value("power_factor").toDouble(), *reading.powerFactor);
    QCOMPARE(state.value("temperature").toDouble(), *reading.temperature);
    QCOMPARE(state.value("frequency").toDouble(), *reading.frequency);
    QCOMPARE(state.value("work_time_min").toDouble(), double(*reading.workTime));
    QCOMPARE(state.value("alias").toString(), reading.alias);
    QCOMPARE(QDateTime::fromString(state.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             reading.msecs);
    const QJsonObject alarms = state.value("alarms").toObject();
    QCOMPARE(SortedKeys(alarms), (QStringList{"over_current", "over_energy", "over_power", "over_temperature",
                                              "over_voltage", "over_work_time"}));
    for (const QString &key : alarms.keys()) {
        QVERIFY2(alarms.value(key).isBool(), qPrintable(key));
        QCOMPARE(alarms.value(key).toBool(), key == QLatin1String("over_temperature") || key == QLatin1String("over_power"));
    }
    // Printed as a person would write them, not 0.5600000000000001.
    QVERIFY2(StatePayload(reading).contains("\"energy_kwh\":0.56,"), StatePayload(reading).constData());
}

void TestMqttPayloads::stateCarriesTheTariff()
{
    MeterReading reading = FullReading();
    reading.costTodayCents = 1234;
    reading.tariff = QStringLiteral("峰");
    const QByteArray payload = StatePayload(reading);
    const QJsonObject state = Parse(payload);
    QCOMPARE(state.value("cost_today").toDouble(), 12.34);
    QCOMPARE(state.value("tariff").toString(), QStringLiteral("峰"));
    QVERIFY2(payload.contains("\"cost_today\":12.34,"), payload.constData());
    // The day's first reading, nothing spent yet.
    reading.costTodayCents = 0;
    QCOMPARE(Parse(StatePayload(reading)).value("cost_today").toDouble(-1), 0.0);
}

void TestMqttPayloads::stateLeavesOutWhatIsMissing_data()
{
    QTest::addColumn<ReadingEdit>("edit");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("only the voltage answered")
        << ReadingEdit([](MeterReading &r) {
               const double v = *r.voltage;
               const QString alias = r.alias;
               const qint64 msecs = r.msecs;
               r = MeterReading();
               r.online = true;
               r.voltage = v;
               r.alias = alias;
               r.msecs = msecs;
           })
        << QStringList{"alias", "time", "voltage"};
    QTest::newRow("energy held back")
        << ReadingEdit([](MeterReading &r) {
               r.energyCount.reset();
               r.dayEnergy.reset();
           })
        << QStringList{"alarms", "alias", "current", "frequency", "power", "power_factor", "temperature", "time",
                       "voltage", "work_time_min"};
    QTest::newRow("no alarm register, no alias")
        << ReadingEdit([](MeterReading &r) {
               r.alarms.reset();
               r.alias.clear();
           })
        << QStringList{"current", "day_energy_kwh", "energy_kwh", "frequency", "power", "power_factor", "temperature",
                       "time", "voltage", "work_time_min"};
    QTest::newRow("zero values are values")
        << ReadingEdit([](MeterReading &r) {
               r.current = 0.0;
               r.power = 0.0;
               r.energyCount = 0;
           })
        << QStringList{"alarms", "alias", "current", "day_energy_kwh", "energy_kwh", "frequency", "power",
                       "power_factor", "temperature", "time", "voltage", "work_time_min"};
}

void TestMqttPayloads::stateLeavesOutWhatIsMissing()
{
    QFETCH(ReadingEdit, edit);
    MeterReading reading = FullReading();
    edit(reading);
    const QJsonObject state = Parse(StatePayload(reading));
    QTEST(SortedKeys(state), "keys");
    for (const QString &key : state.keys()) {
        if (key != QLatin1String("alarms") && key != QLatin1String("alias") && key != QLatin1String("time"))
            QVERIFY2(state.value(key).isDouble(), qPrintable(key));
    }
}

void TestMqttPayloads::timeCarriesTheOffset_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");

    QTest::newRow("Shanghai") << QByteArray("Asia/Shanghai") << "2025-01-15T14:30:05.007+08:00";
    QTest::newRow("UTC") << QByteArray("UTC") << "2025-01-15T06:30:05.007+00:00";
    QTest::newRow("New York") << QByteArray("America/New_York") << "2025-01-15T01:30:05.007-05:00";
    QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << "2025-01-15T12:00:05.007+05:30";

}

void TestMqttPayloads::timeCarriesTheOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    const QByteArray saved = qgetenv("TZ");
    SetTimeZone(zone);
    const qint64 msecs = QDateTime(QDate(2025, 1, 15), QTime(6, 30, 5, 7), Qt::UTC).toMSecsSinceEpoch();
    const QString shown = IsoTimeWithOffset(msecs);
    SetTimeZone(saved);
    QCOMPARE(shown, text);
    QCOMPARE(QDateTime::fromString(shown, Qt::ISODateWithMs).toMSecsSinceEpoch(), msecs);
}

void TestMqttPayloads::discoveryDevice()
{
    const QList<MqttMessage> messages =
        DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("/dev/pts/3"), QStringLiteral("车间一号"));
    QSet<QString> topics;
    QSet<QString> uniqueIds;
    for (const MqttMessage &message : messages) {
        const QJsonObject config = Parse(message.payload);
        QVERIFY2(!config.contains("<unparsable>"), message.payload.constData());
        topics.insert(message.topic);
        uniqueIds.insert(config.value("unique_id").toString());
        QVERIFY(config.value("unique_id").toString().startsWith(QStringLiteral("meter_dev_pts_3_")));
        QVERIFY(!config.value("name").toString().isEmpty());
        QCOMPARE(config.value("state_topic").toString(), QStringLiteral("meter/dev_pts_3/state"));
        // The meter's topic and the program's status, both needed.
        QVERIFY(!config.contains("availability_topic"));
        QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
        const QJsonArray availability = config.value("availability").toArray();
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability.at(0).toObject().value("topic").toString(), QStringLiteral("meter/dev_pts_3/availability"));
        QCOMPARE(availability.at(1).toObject().value("topic").toString(), QStringLiteral("meter/status"));
        for (const QJsonValue &entry : availability) {
            QCOMPARE(entry.toObject().value("payload_available").toString(), QStringLiteral("online"));
            QCOMPARE(entry.toObject().value("payload_not_available").toString(), QStringLiteral("offline"));
        }
        QVERIFY(config.value("value_template").toString().contains(QStringLiteral("value_json")));
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray(), QJsonArray{QStringLiteral("meter_dev_pts_3")});
        QCOMPARE(device.value("name").toString(), QStringLiteral("车间一号"));
        QVERIFY(!device.value("manufacturer").toString().isEmpty());
        QVERIFY(!device.value("model").toString().isEmpty());
    }
    QSet<QString> expected;
    for (const char *object : {"voltage", "current", "power", "energy", "power_factor", "temperature", "frequency"})
        expected.insert(QStringLiteral("homeassistant/sensor/meter_dev_pts_3/%1/config").arg(QLatin1String(object)));
    for (const char *object :
         {"over_voltage", "over_current", "over_power", "over_energy", "over_temperature", "over_work_time"})
        expected.insert(
            QStringLiteral("homeassistant/binary_sensor/meter_dev_pts_3/%1/config").arg(QLatin1String(object)));
    QCOMPARE(topics, expected);
    QCOMPARE(uniqueIds.size(), messages.size());

    // Without an alias the device is named after its port.
    const QJsonObject unnamed = Parse(DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("COM3"), QString()).first().payload);
    QCOMPARE(unnamed.value("device").toObject().value("name").toString(), QStringLiteral("COM3"));
}

void TestMqttPayloads::discoverySensors_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("deviceClass");
    QTest::addColumn<QString>("stateClass");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("key");
    QTest::newRow("voltage") << "voltage" << "voltage" << "measurement" << "V" << "voltage";
    QTest::newRow("current") << "current" << "current" << "measurement" << "A" << "current";
    QTest::newRow("power") << "power" << "power" << "measurement" << "W" << "power";
    QTest::newRow("energy") << "energy" << "energy" << "total_increasing" << "kWh" << "energy_kwh";
    QTest::newRow("power factor") << "power_factor" << "power_factor" << "measurement" << "" << "power_factor";
    QTest::newRow("temperature") << "temperature" << "temperature" << "measurement" << "°C" << "temperature";
    QTest::newRow("frequency") << "frequency" << "frequency" << "measurement" << "Hz" << "frequency";
}

void TestMqttPayloads::discoverySensors()
{
    QFETCH(QString, object);
    QFETCH(QString, key);
    const QString topic = QStringLiteral("homeassistant/sensor/meter_com3/%1/config").arg(object);
    QJsonObject config;
    for (const MqttMessage &message : DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("COM3"), QStringLiteral("a"))) {
        if (message.topic == topic)
            config = Parse(message.payload);
    }
    QVERIFY2(!config.isEmpty(), qPrintable(topic));
    QTEST(config.value("device_class").toString(), "deviceClass");
    QTEST(config.value("state_class").toString(), "stateClass");
    QTEST(config.value("unit_of_measurement").toString(), "unit");
    QCOMPARE(config.value("unique_id").toString(), QStringLiteral("meter_com3_") + object);
    QVERIFY2(config.value("value_template").toString().contains(QStringLiteral("value_json.") + key + QLatin1Char(' ')),
             qPrintable(config.value("value_template").toString()));
}

void TestMqttPayloads::discoveryAlarms()
{
    int alarms = 0;
    for (const MqttMessage &message : DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("COM3"), QStringLiteral("a"))) {
        if (!message.topic.startsWith(QStringLiteral("homeassistant/binary_sensor/")))
            continue;
        ++alarms;
        const QJsonObject config = Parse(message.payload);
        const QString object = message.topic.section(QLatin1Char('/'), 3, 3);
        QCOMPARE(config.value("device_class").toString(), QStringLiteral("problem"));
        QCOMPARE(config.value("payload_on").toString(), QStringLiteral("ON"));
        QCOMPARE(config.value("payload_off").toString(), QStringLiteral("OFF"));
        QVERIFY2(config.value("value_template").toString().contains(QStringLiteral(").") + object + QLatin1Char(' ')),
                 qPrintable(config.value("value_template").toString()));
        QVERIFY(config.value("value_template").toString().contains(QStringLiteral("value_json.alarms")));
    }
    QVERIFY(alarms > 0);
}

// Every template names a key the state message really carries.
void TestMqttPayloads::discoveryTemplatesReadStateKeys()
{
    const QJsonObject state = Parse(StatePayload(FullReading()));
    const QRegularExpression sensorKey(QStringLiteral("value_json\\.(\\w+) "));
    const QRegularExpression alarmKey(QStringLiteral("value_json\\.alarms \\| is_defined\\)\\.(\\w+) "));
    for (const MqttMessage &message : DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("COM3"), QStringLiteral("a"))) {
        const QString tmpl = Parse(message.payload).value("value_template").toString();
        if (message.topic.contains(QStringLiteral("/binary_sensor/"))) {
            const QRegularExpressionMatch match = alarmKey.match(tmpl);
            QVERIFY2(match.hasMatch(), qPrintable(tmpl));
            QVERIFY2(state.value("alarms").toObject().contains(match.captured(1)), qPrintable(tmpl));
        } else {
            const QRegularExpressionMatch match = sensorKey.match(tmpl);
            QVERIFY2(match.hasMatch(), qPrintable(tmpl));
            QVERIFY2(state.contains(match.captured(1)), qPrintable(tmpl));
        }
    }
}

void TestMqttPayloads::discoveryPrefixesMakeOtherDevices()
{
    const QJsonObject a = Parse(DiscoveryMessages(QStringLiteral("meter"), QStringLiteral("COM3"), QString()).first().payload);
    const QJsonObject b = Parse(DiscoveryMessages(QStringLiteral("plant/b"), QStringLiteral("COM3"), QString()).first().payload);
    QVERIFY(a.value("unique_id") != b.value("unique_id"));
    QVERIFY(a.value("device").toObject().value("identifiers") != b.value("device").toObject().value("identifiers"));
    QCOMPARE(b.value("state_topic").toString(), QStringLiteral("plant/b/com3/state"));
}

void TestMqttPayloads::retryBackOff_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("max");
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("default") << 1000 << 60000 << QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    QTest::newRow("short cap") << 500 << 3000 << QList<int>{500, 1000, 2000, 3000, 3000};
    QTest::newRow("first at the cap") << 60000 << 60000 << QList<int>{60000, 60000};
}

void TestMqttPayloads::retryBackOff()
{
    QFETCH(int, first);
    QFETCH(int, max);
    QFETCH(QList<int>, waits);
    QList<int> got{first};
    while (got.size() < waits.size())
        got.append(NextRetryDelay(got.last(), max));
    QCOMPARE(got, waits);
}

QTEST_GUILESS_MAIN(TestMqttPayloads)
#include "test_mqttpayloads.moc"
