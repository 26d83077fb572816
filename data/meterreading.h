#pragma once

#include "data/realtimedatamgr.h"

#include <QMetaType>
#include <QString>

#include <optional>

// What one polling cycle read of one meter; a value is missing when its read
// got no answer, or, for the energy, when the count was held back.
struct MeterReading {
    QString meterName;
    QString alias;
    qint64 msecs = 0; // time of the cycle's first reply, 0 when none came
    bool online = false;
    std::optional<double> voltage;
    std::optional<double> current;
    std::optional<double> power;
    std::optional<qint32> energyCount; // 0.001 kWh
    std::optional<int> dayEnergy;      // counts, as stored for the reading's day
    std::optional<double> powerFactor;
    std::optional<double> temperature;
    std::optional<qint32> workTime;
    std::optional<double> frequency;
    std::optional<AlarmFlags> alarms;
    // By the meter's tariff plan, when it has one: today's cost (0.01) and the period now.
    std::optional<qint64> costTodayCents;
    QString tariff;
};

Q_DECLARE_METATYPE(MeterReading)
