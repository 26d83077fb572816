#include "ui/quantityformat.h"

#include "data/serieskey.h"

#include <QLatin1Char>

#include <cmath>

namespace {

struct Format {
    int decimals;
    const char *unit; // UTF-8, empty for none
};

Format FormatOf(ShownQuantity quantity)
{
    switch (quantity) {
    case ShownQuantity::Voltage: return {1, "V"};
    case ShownQuantity::Current: return {3, "A"};
    case ShownQuantity::Power: return {1, "W"};
    case ShownQuantity::Energy: return {3, "kWh"};
    case ShownQuantity::PowerFactor: return {2, ""};
    case ShownQuantity::Frequency: return {1, "Hz"};
    case ShownQuantity::Temperature: return {0, "°C"};
    case ShownQuantity::WorkTime: return {0, ""};
    }
    return {0, ""};
}

QString WithUnit(const QString &number, const char *unit)
{
    return *unit ? number + QLatin1Char(' ') + QString::fromUtf8(unit) : number;
}

} // namespace

QString FormatQuantity(ShownQuantity quantity, std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return QStringLiteral("--");
    const Format format = FormatOf(quantity);
    if (quantity == ShownQuantity::WorkTime) {
        const long long minutes = static_cast<long long>(std::trunc(*value));
        const QString sign = minutes < 0 ? QStringLiteral("-") : QString();
        const long long magnitude = std::llabs(minutes);
        return sign + QStringLiteral("%1:%2").arg(magnitude / 60).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    }
    if (quantity == ShownQuantity::Temperature)
        return WithUnit(QString::number(static_cast<long long>(std::trunc(*value))), format.unit);
    const double scale = std::pow(10.0, format.decimals);
    double rounded = std::round(*value * scale) / scale;
    // A small negative reading rounds to 0, not "-0.0".
    if (rounded == 0)
        rounded = 0;
    return WithUnit(QString::number(rounded, 'f', format.decimals), format.unit);
}

ShownQuantity ShownQuantityOf(Quantity quantity)
{
    switch (quantity) {
    case Quantity::Voltage: return ShownQuantity::Voltage;
    case Quantity::Current: return ShownQuantity::Current;
    case Quantity::Power: return ShownQuantity::Power;
    case Quantity::Energy: return ShownQuantity::Energy;
    }
    return ShownQuantity::Voltage;
}
