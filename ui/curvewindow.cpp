#include "ui/curvewindow.h"

namespace {

constexpr double kPeakShare = 0.618;

struct UnitGeometry {
    qint64 span;
    qint64 slot;
    qint64 lead; // how far the window starts before the current slot, once the view is older than the span
    const char *format;
    int ticks;
};

// The day window starts 22 hours (not 23) before the current hour, so it ends
// two hours after that hour begins.
const UnitGeometry kMinute{60000, 10000, 50000, "h:mm:ss", 7};
const UnitGeometry kHour{3600000, 600000, 3000000, "h:mm", 7};
const UnitGeometry kDay{86400000, 3600000, 79200000, "dd-h", 13};

const UnitGeometry &GeometryOf(int unit)
{
    switch (unit) {
    case 2:
        return kHour;
    case 3:
        return kDay;
    default:
        return kMinute;
    }
}

// Largest multiple of step not above msecs, also for negative times.
qint64 FloorTo(qint64 msecs, qint64 step)
{
    const qint64 q = msecs / step;
    return (msecs % step < 0 ? q - 1 : q) * step;
}

} // namespace

CurveWindow CurveWindowFor(int unit, qint64 creationMsecs, qint64 nowMsecs)
{
    const UnitGeometry &g = GeometryOf(unit);
    CurveWindow window;
    if (nowMsecs < creationMsecs)
        window.start = 0;
    else if (nowMsecs - creationMsecs <= g.span - 1)
        window.start = FloorTo(creationMsecs, g.slot);
    else
        window.start = FloorTo(nowMsecs, g.slot) - g.lead;
    window.end = window.start + g.span;
    return window;
}

QString CurveTimeFormat(int unit)
{
    return QString::fromLatin1(GeometryOf(unit).format);
}

int CurveTickCount(int unit)
{
    return GeometryOf(unit).ticks;
}

double RaisedUpperBound(double bound, double value)
{
    return value > bound ? value / kPeakShare : bound;
}

double RefittedUpperBound(double floor, double windowMaximum)
{
    const double fitted = windowMaximum / kPeakShare;
    return fitted > floor ? fitted : floor;
}
