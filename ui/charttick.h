#pragma once

#include <QString>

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

// A bar's label in fixed notation, at most five characters up to 99999: three
// decimals below 1 (today's "0.042"), two below 10, one below 100, none from
// there on ("1170"); 0 as "0".
[[nodiscard]] QString BarLabelText(double value);
