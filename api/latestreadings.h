#pragma once

#include "data/meterreading.h"

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

// The last reading of every meter, taken from SerialPortMgr::MeterPolled in
// the polling thread and read by the API's threads. Every operation holds
// one mutex, never across anything else.
class LatestReadings {
public:
    void Put(const MeterReading &reading);
    [[nodiscard]] std::optional<MeterReading> Get(const QString &meterName) const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, MeterReading> m_readings;
};
