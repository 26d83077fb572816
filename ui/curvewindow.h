#pragma once

#include <QDate>
#include <QString>
#include <QtGlobal>

// The arithmetic of the curve views, kept free of widgets and of the clock so
// it can be checked for any "now".

struct CurveWindow {
    qint64 start = 0; // ms since the epoch
    qint64 end = 0;
};

// Length of the window of a unit (1 minute, 2 hour, 3 day; anything else
// counts as minute), in ms.
[[nodiscard]] qint64 CurveSpan(int unit);
// The window of a unit at nowMsecs: the span that ends then.
[[nodiscard]] CurveWindow CurveWindowFor(int unit, qint64 nowMsecs);
// Time-axis label format and tick count of a unit; the ticks split the span
// into round steps (10 s, 10 min, 4 h) counted back from the window's end.
[[nodiscard]] QString CurveTimeFormat(int unit);
[[nodiscard]] int CurveTickCount(int unit);
[[nodiscard]] qint64 CurveTickStep(int unit);

// A reading above the bound widens it so the reading sits at 61.8 % of the height.
[[nodiscard]] double RaisedUpperBound(double bound, double value);
// The bound refitted to the window's maximum, never below the floor.
[[nodiscard]] double RefittedUpperBound(double floor, double windowMaximum);

// The most points a curve draws; more are thinned to their extremes.
constexpr int kMaxDrawnPoints = 1000;

// A local calendar day, midnight to midnight: 23 or 25 h on a DST change.
[[nodiscard]] CurveWindow DayWindow(const QDate &date);
