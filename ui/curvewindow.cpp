#include "ui/curvewindow.h"

#include "data/daynumber.h"


namespace {

constexpr double kPeakShare = 0.618;

struct UnitGeometry {
    qint64 span;
    int ticks;
    const char *format;
};

// A day's ticks are 4 h apart: seven "h:mm" labels still fit a chart cell of
// a 1024 px wide window, thirteen would not.
const UnitGeometry kMinute{60000, 7, "h:mm:ss"};
const UnitGeometry kHour{3600000, 7, "h:mm"};
const UnitGeometry kDay{86400000, 7, "h:mm"};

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

} // namespace

qint64 CurveSpan(int unit)
{
    return GeometryOf(unit).span;
}

CurveWindow CurveWindowFor(int unit, qint64 nowMsecs)
{
    CurveWindow window;
    window.end = nowMsecs;
    window.start = nowMsecs - CurveSpan(unit);
    return window;
}

CurveWindow DayWindow(const QDate &date)
{
    CurveWindow window;
    window.start = LocalDayStart(date);
    window.end = LocalDayStart(date.addDays(1));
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

qint64 CurveTickStep(int unit)
{
    const UnitGeometry &g = GeometryOf(unit);
    return g.span / (g.ticks - 1);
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
