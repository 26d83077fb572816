#pragma once

#include <QString>
#include <QtGlobal>

// The arithmetic of the curve views, kept free of widgets and of the clock so
// it can be checked for any creation time and any "now".

struct CurveWindow {
    qint64 start = 0; // ms since the epoch
    qint64 end = 0;
};

// The time window shown for a unit (1 minute, 2 hour, 3 day; anything else
// counts as minute) by a view created at creationMsecs, at nowMsecs.
CurveWindow CurveWindowFor(int unit, qint64 creationMsecs, qint64 nowMsecs);
// Time-axis label format and tick count of a unit.
QString CurveTimeFormat(int unit);
int CurveTickCount(int unit);

// A reading above the bound widens it so the reading sits at 61.8 % of the height.
double RaisedUpperBound(double bound, double value);
// The bound refitted to the window's maximum, never below the floor.
double RefittedUpperBound(double floor, double windowMaximum);
