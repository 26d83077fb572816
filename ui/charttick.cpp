#include "ui/charttick.h"

#include <algorithm>
#include <cmath>

namespace {

// Slack for quotients such as 0.3 / 0.1 that land a hair below a whole number.
constexpr double kEpsilon = 1e-9;

} // namespace

double NiceTickInterval(double top, int maxLabels)
{
    if (!(top > 0) || !std::isfinite(top) || maxLabels < 2)
        return 1.0;
    const double raw = top / (maxLabels - 1);
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (;;) {
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double interval = mantissa * magnitude;
            if (TickLabelCount(top, interval) <= maxLabels)
                return interval;
        }
        magnitude *= 10;
    }
}

int TickLabelCount(double top, double interval)
{
    if (!(top >= 0) || !std::isfinite(top) || !(interval > 0))
        return 1;
    return static_cast<int>(std::floor(top / interval + kEpsilon)) + 1;
}

int TickDecimals(double interval)
{
    if (!(interval > 0) || interval >= 1)
        return 0;
    return static_cast<int>(std::ceil(-std::log10(interval) - kEpsilon));
}

QString FixedLabelFormat(int decimals)
{
    return QStringLiteral("%.%1f").arg(decimals < 0 ? 0 : decimals);
}

int BarLabelDecimals(const QVector<qint64> &wattHours)
{
    qint64 smallest = 0;
    for (const qint64 count : wattHours) {
        const qint64 size = count < 0 ? -count : count;
        if (size != 0 && (smallest == 0 || size < smallest))
            smallest = size;
    }
    int decimals = 0;
    // Shown with d decimals, a count reads 0 while below half of 10^(3-d).
    for (qint64 unit = 1000; smallest != 0 && decimals < 3 && 2 * smallest < unit; unit /= 10)
        ++decimals;
    return decimals;
}

QString BarLabelText(qint64 wattHours, int decimals)
{
    decimals = std::clamp(decimals, 0, 3);
    qint64 unit = 1;
    for (int i = decimals; i < 3; ++i)
        unit *= 10;
    const qint64 size = wattHours < 0 ? -wattHours : wattHours;
    const qint64 shown = (size + unit / 2) / unit; // in 10^-decimals kWh
    qint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    QString text = shown != 0 && wattHours < 0 ? QStringLiteral("-") : QString();
    text += QString::number(shown / scale);
    if (decimals > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(shown % scale, decimals, 10, QLatin1Char('0'));
    return text;
}
