#include "ui/charttick.h"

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

QString BarLabelText(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    const double size = std::abs(value);
    const int decimals = size < 1 ? 3 : size < 10 ? 2 : size < 100 ? 1 : 0;
    return QString::number(value, 'f', decimals);
}
