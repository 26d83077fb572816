#pragma once

#include <QString>
#include <QVector>

// Round numbers for the charts' value axes and bar labels, free of widgets so
// they can be checked for any range.

// The 1-2-5 step (1, 2, 5, 10, 20, ...; 0.1, 0.2, 0.5, ...) for ticks anchored
// at 0 over [0, top] that gives at most maxLabels labels, 0 included. 1 for an
// empty or invalid range.
[[nodiscard]] double NiceTickInterval(double top, int maxLabels);
// Labels drawn at 0, interval, 2 interval, ... up to top.
[[nodiscard]] int TickLabelCount(double top, double interval);
// Decimals that tell apart the ticks of a 1-2-5 step: 0 from 1 up, 1 for 0.1 to 0.5, ...
[[nodiscard]] int TickDecimals(double interval);
// The axis label format in fixed notation ("%.2f"), never scientific.
[[nodiscard]] QString FixedLabelFormat(int decimals);

// The decimals every bar label of one chart uses, from its bars' energies in
// watt-hours: the fewest (at most 3) that keep the smallest non-zero bar from
// reading 0.
[[nodiscard]] int BarLabelDecimals(const QVector<qint64> &wattHours);
// The energy in kWh in fixed notation with `decimals` (0-3) digits, rounded
// half away from zero from the count itself: the figure a double's binary
// value would round the other way (2.675) is never shown.
[[nodiscard]] QString BarLabelText(qint64 wattHours, int decimals);
