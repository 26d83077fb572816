#include "data/serieskey.h"

QString SeriesKey(const QString &meterName, Quantity quantity)
{
    switch (quantity) {
    case Quantity::Voltage: return meterName + QLatin1String("_V");
    case Quantity::Current: return meterName + QLatin1String("_I");
    case Quantity::Power: return meterName + QLatin1String("_P");
    case Quantity::Energy: break;
    }
    return meterName + QLatin1String("_E");
}
