#include "ui/curvewindow.h"

#include "data/daynumber.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/charttick.h"

#include <QDateTime>

#include <cmath>

namespace {

constexpr double kPeakShare = 0.618;

struct UnitGeometry {
    qint64 span;
    int ticks;
    const char *format;
};

// A narrow chart shows every other tick's label (axislabelfit): 3 h steps
// still fall on round hours then.
const UnitGeometry kMinute{60000, 7, "HH:mm:ss"};
const UnitGeometry kHour{3600000, 7, "HH:mm"};
const UnitGeometry kDay{86400000, 9, "HH:mm"};

// Slack for quotients that land a hair off a whole number.
constexpr double kEpsilon = 1e-9;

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
    // Steps counted from the local midnight, so that 3 h ticks read 0:00, 3:00, ...
    const qint64 midnight = LocalDayStart(QDateTime::fromMSecsSinceEpoch(nowMsecs).date());
    const qint64 step = CurveTickStep(unit);
    const qint64 sinceMidnight = nowMsecs - midnight;
    CurveWindow window;
    window.end = midnight + (sinceMidnight + step - 1) / step * step;
    window.start = window.end - CurveSpan(unit);
    return window;
}

qint64 CurveGapMsecs(bool reduced)
{
    constexpr qint64 period = SerialPortMgr::kPollingIntervalMs;
    // Half a period more for a cycle that ran late.
    return reduced ? 2 * RealtimeDataMgr::kReductionWindowMsecs + period / 2 : 2 * period + period / 2;
}

QList<QVector<QPointF>> SplitAtGaps(const QVector<QPointF> &points, qint64 gapMsecs)
{
    QList<QVector<QPointF>> runs;
    for (int i = 0; i < points.size(); ++i) {
        if (i == 0 || points.at(i).x() - points.at(i - 1).x() > static_cast<qreal>(gapMsecs))
            runs.append(QVector<QPointF>());
        runs.last().append(points.at(i));
    }
    return runs;
}

ValueAxisFit FitValueAxis(double least, double most, double emptyTop, int maxLabels)
{
    if (!(least <= most) || (least == 0 && most == 0))
        return {0, emptyTop, NiceTickInterval(emptyTop, maxLabels)};
    const double spread = most - least;
    const double spare = spread > 0 ? spread / 10 : std::abs(most) / 50;
    double low = least - spare;
    const double high = most + spare;
    if (least >= 0 && low < 0)
        low = 0;
    // Rounding each bound outward adds up to two intervals.
    const double interval = NiceTickInterval(high - low, std::max(2, maxLabels - 2));
    const double bottom = std::floor(low / interval + kEpsilon) * interval;
    double top = std::ceil(high / interval - kEpsilon) * interval;
    if (top <= bottom)
        top = bottom + interval;
    return {bottom, top, interval};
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
