#pragma once

#include <QString>

// The quantities the realtime store keeps a curve of, per meter.
enum class Quantity { Voltage, Current, Power, Energy };

constexpr Quantity kCurveQuantities[] = {Quantity::Voltage, Quantity::Current, Quantity::Power, Quantity::Energy};

// The store's key of a meter's curve: the meter name and "_V", "_I", "_P" or "_E".
QString SeriesKey(const QString &meterName, Quantity quantity);
