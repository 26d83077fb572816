#pragma once

#include "data/readinghistory.h"

#include <optional>

// A stored reading as the polling cycle makes it; an empty value was not read.
inline ReadingRow MakeReading(qint64 msecs, std::optional<double> voltage, std::optional<double> current,
                              std::optional<double> power, std::optional<qint32> energy)
{
    ReadingRow row;
    row.msecs = msecs;
    row.voltage = voltage;
    row.current = current;
    row.power = power;
    row.energy = energy;
    return row;
}
