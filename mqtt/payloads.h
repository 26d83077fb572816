#pragma once

#include "data/meterreading.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct MqttMessage {
    QString topic;
    QByteArray payload;
};

// One reading as the JSON of <prefix>/<id>/state: voltage, current, power,
// energy_kwh (count / 1000), power_factor, temperature, frequency,
// work_time_min, day_energy_kwh, alarms (six booleans), alias and time (ISO
// 8601, local time with its offset); with a tariff plan also cost_today (in
// currency, the day's cost so far) and tariff (the name of the period now). A value the cycle did not get is left
// out, not sent as 0.
QByteArray StatePayload(const MeterReading &reading);

// The six alarm flags by their keys in the state message (over_voltage,
// over_current, over_power, over_energy, over_temperature, over_work_time),
// in that order.
QList<QPair<QString, bool>> AlarmStates(const AlarmFlags &flags);

// The time of a reading as the state message gives it, e.g.
// 2025-03-01T14:05:00.250+08:00.
QString IsoTimeWithOffset(qint64 msecs);

// Retained Home Assistant discovery configs making the meter one device:
// homeassistant/sensor/<node>/<quantity>/config for voltage, current, power,
// energy, power factor, temperature and frequency, and
// homeassistant/binary_sensor/<node>/<alarm>/config for the six alarms.
// Each entity is available while both <prefix>/<id>/availability and
// <prefix>/status say "online" (availability_mode all).
QList<MqttMessage> DiscoveryMessages(const QString &prefix, const QString &meterName, const QString &alias);

// Home Assistant's birth and last-will topic; "online" there asks for the
// discovery configs again.
QString HomeAssistantStatusTopic();
