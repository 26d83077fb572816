#pragma once

#include <QString>

#include <optional>

// The quantities the live panel and the alarm pop-up show.
enum class ShownQuantity { Voltage, Current, Power, Energy, PowerFactor, Frequency, Temperature, WorkTime };

// The value with its unit, as the panel writes it: the decimals the meter's
// register carries (voltage 0.1 V, current 0.001 A, power 0.1 W, energy
// 0.001 kWh, power factor 0.01, frequency 0.1 Hz), whole degrees cut toward
// zero, working time as h:mm. value is in the unit shown (energy in kWh),
// working time in minutes; no value gives "--".
QString FormatQuantity(ShownQuantity quantity, std::optional<double> value);

enum class Quantity;
// The shown quantity of a curve's (energy as its count would be: use kWh).
ShownQuantity ShownQuantityOf(Quantity quantity);
