#include "mqtt/payloads.h"

#include "mqtt/topics.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cstdlib>

namespace {

const char kDiscoveryPrefix[] = "homeassistant";

struct SensorKind {
    const char *object;
    const char *name;
    const char *key; // in the state message
    const char *deviceClass;
    const char *unit; // nullptr: none
    const char *stateClass;
};

const SensorKind kSensors[] = {
    {"voltage", "Voltage", "voltage", "voltage", "V", "measurement"},
    {"current", "Current", "current", "current", "A", "measurement"},
    {"power", "Power", "power", "power", "W", "measurement"},
    {"energy", "Energy", "energy_kwh", "energy", "kWh", "total_increasing"},
    {"power_factor", "Power factor", "power_factor", "power_factor", nullptr, "measurement"},
    {"temperature", "Temperature", "temperature", "temperature", "°C", "measurement"},
    {"frequency", "Frequency", "frequency", "frequency", "Hz", "measurement"},
};

struct AlarmKind {
    const char *key;
    const char *name;
    bool AlarmFlags::*flag;
};

const AlarmKind kAlarms[] = {
    {"over_voltage", "Over voltage", &AlarmFlags::overVoltage},
    {"over_current", "Over current", &AlarmFlags::overCurrent},
    {"over_power", "Over power", &AlarmFlags::overPower},
    {"over_energy", "Over energy", &AlarmFlags::overEnergy},
    {"over_temperature", "Over temperature", &AlarmFlags::overTemperature},
    {"over_work_time", "Over working time", &AlarmFlags::overWorkTime},
};

template <typename T>
void Put(QJsonObject &object, const char *key, const std::optional<T> &value, double divisor = 1.0)
{
    // Divided, not multiplied by 0.001: 560 / 1000.0 prints as 0.56.
    if (value)
        object.insert(QLatin1String(key), static_cast<double>(*value) / divisor);
}

QJsonObject Device(const QString &prefix, const QString &meterName, const QString &alias)
{
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{DiscoveryNodeId(prefix, meterName)});
    device.insert(QStringLiteral("name"), alias.isEmpty() ? meterName : alias);
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Ormika"));
    device.insert(QStringLiteral("model"), QStringLiteral("Single-phase energy meter (Modbus RTU)"));
    return device;
}

QJsonObject Common(const QString &prefix, const QString &meterName, const QString &alias, const QString &object,
                   const char *name)
{
    QJsonObject config;
    config.insert(QStringLiteral("name"), QLatin1String(name));
    config.insert(QStringLiteral("unique_id"), DiscoveryNodeId(prefix, meterName) + QLatin1Char('_') + object);
    config.insert(QStringLiteral("state_topic"), StateTopic(prefix, meterName));
    // Available only while the meter answers and the program runs: the
    // program's last will turns its status topic, and so its meters, offline.
    QJsonArray availability;
    for (const QString &topic : {AvailabilityTopic(prefix, meterName), StatusTopic(prefix)}) {
        QJsonObject entry;
        entry.insert(QStringLiteral("topic"), topic);
        entry.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        entry.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        availability.append(entry);
    }
    config.insert(QStringLiteral("availability"), availability);
    config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    config.insert(QStringLiteral("qos"), 1);
    config.insert(QStringLiteral("device"), Device(prefix, meterName, alias));
    return config;
}

QString ConfigTopic(const char *component, const QString &node, const QString &object)
{
    return QStringLiteral("%1/%2/%3/%4/config").arg(QLatin1String(kDiscoveryPrefix), QLatin1String(component), node, object);
}

} // namespace

QString IsoTimeWithOffset(qint64 msecs)
{
    // Written out by hand: Qt prints no offset for a local time and "Z" for UTC.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QList<QPair<QString, bool>> AlarmStates(const AlarmFlags &flags)
{
    QList<QPair<QString, bool>> states;
    for (const AlarmKind &kind : kAlarms)
        states.append({QLatin1String(kind.key), flags.*kind.flag});
    return states;
}

QByteArray StatePayload(const MeterReading &reading)
{
    QJsonObject state;
    Put(state, "voltage", reading.voltage);
    Put(state, "current", reading.current);
    Put(state, "power", reading.power);
    Put(state, "energy_kwh", reading.energyCount, 1000.0);
    Put(state, "power_factor", reading.powerFactor);
    Put(state, "temperature", reading.temperature);
    Put(state, "frequency", reading.frequency);
    Put(state, "work_time_min", reading.workTime);
    Put(state, "day_energy_kwh", reading.dayEnergy, 1000.0);
    Put(state, "cost_today", reading.costTodayCents, 100.0);
    if (!reading.tariff.isEmpty())
        state.insert(QStringLiteral("tariff"), reading.tariff);
    if (reading.alarms) {
        QJsonObject alarms;
        for (const auto &alarm : AlarmStates(*reading.alarms))
            alarms.insert(alarm.first, alarm.second);
        state.insert(QStringLiteral("alarms"), alarms);
    }
    if (!reading.alias.isEmpty())
        state.insert(QStringLiteral("alias"), reading.alias);
    const qint64 msecs = reading.msecs != 0 ? reading.msecs : QDateTime::currentMSecsSinceEpoch();
    state.insert(QStringLiteral("time"), IsoTimeWithOffset(msecs));
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

QList<MqttMessage> DiscoveryMessages(const QString &prefix, const QString &meterName, const QString &alias)
{
    const QString node = DiscoveryNodeId(prefix, meterName);
    QList<MqttMessage> messages;
    for (const SensorKind &kind : kSensors) {
        const QString object = QLatin1String(kind.object);
        QJsonObject config = Common(prefix, meterName, alias, object, kind.name);
        // A missing key fails the template, so the entity keeps its last
        // value instead of showing an empty one.
        config.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ value_json.%1 | is_defined }}").arg(QLatin1String(kind.key)));
        config.insert(QStringLiteral("device_class"), QLatin1String(kind.deviceClass));
        config.insert(QStringLiteral("state_class"), QLatin1String(kind.stateClass));
        if (kind.unit)
            config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(kind.unit));
        messages.append({ConfigTopic("sensor", node, object), QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    for (const AlarmKind &kind : kAlarms) {
        const QString object = QLatin1String(kind.key);
        QJsonObject config = Common(prefix, meterName, alias, object, kind.name);
        config.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ 'ON' if (value_json.alarms | is_defined).%1 else 'OFF' }}").arg(object));
        config.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        config.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        config.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        messages.append(
            {ConfigTopic("binary_sensor", node, object), QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return messages;
}

QString HomeAssistantStatusTopic()
{
    return QLatin1String(kDiscoveryPrefix) + QStringLiteral("/status");
}
