#include "api/latestreadings.h"

void LatestReadings::Put(const MeterReading &reading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readings.insert(reading.meterName, reading);
}

std::optional<MeterReading> LatestReadings::Get(const QString &meterName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_readings.constFind(meterName);
    if (it == m_readings.constEnd())
        return std::nullopt;
    return it.value();
}
