#pragma once

#include <QDate>
#include <QList>
#include <QPointF>
#include <QString>
#include <QVector>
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
// The window of a unit at nowMsecs: the span that ends at the first tick
// step (local time) not before then, so every tick falls on a round time.
[[nodiscard]] CurveWindow CurveWindowFor(int unit, qint64 nowMsecs);
// Time-axis label format and tick count of a unit; the ticks split the span
// into round steps (10 s, 10 min, 3 h).
[[nodiscard]] QString CurveTimeFormat(int unit);
[[nodiscard]] int CurveTickCount(int unit);
[[nodiscard]] qint64 CurveTickStep(int unit);

// A reading above the bound widens it so the reading sits at 61.8 % of the height.
[[nodiscard]] double RaisedUpperBound(double bound, double value);
// The bound refitted to the window's maximum, never below the floor.
[[nodiscard]] double RefittedUpperBound(double floor, double windowMaximum);

// Where a curve breaks: a reading more than two polling periods after the one
// before it, or for curves thinned to 10-minute extremes, two windows.
[[nodiscard]] qint64 CurveGapMsecs(bool reduced);
// The points in runs, a new one after each step in time longer than gapMsecs.
[[nodiscard]] QList<QVector<QPointF>> SplitAtGaps(const QVector<QPointF> &points, qint64 gapMsecs);

// A value axis: its bounds, multiples of its tick interval.
struct ValueAxisFit {
    double bottom = 0;
    double top = 0;
    double interval = 1;
};
// The axis around the values drawn, [least, most], with a tenth of their
// spread (2 % of the value when they are all one) to spare above and below,
// never under 0 for values that are not, on round ticks of at most maxLabels
// labels. Nothing drawn (least > most), or only zeros: [0, emptyTop].
[[nodiscard]] ValueAxisFit FitValueAxis(double least, double most, double emptyTop, int maxLabels);

// The most points a curve draws; more are thinned to their extremes.
constexpr int kMaxDrawnPoints = 1000;

// A local calendar day, midnight to midnight: 23 or 25 h on a DST change.
[[nodiscard]] CurveWindow DayWindow(const QDate &date);
