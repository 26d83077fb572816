#include "ui/tariffnames.h"

#include <QCoreApplication>

QString TariffText(const char *source)
{
    return QCoreApplication::translate("Tariff", source);
}

namespace {

// The defaults are stored in Chinese whatever the language they were made in.
const char *const kDefaults[] = {QT_TRANSLATE_NOOP("Tariff", "峰"), QT_TRANSLATE_NOOP("Tariff", "平"),
                                 QT_TRANSLATE_NOOP("Tariff", "谷")};

} // namespace

QString StoredPeriodName(const QString &shown)
{
    for (const char *source : kDefaults) {
        if (shown == TariffText(source))
            return QString::fromUtf8(source);
    }
    return shown;
}

QString PeriodDisplayName(const QString &name)
{
    for (const char *source : kDefaults) {
        if (name == QString::fromUtf8(source))
            return TariffText(source);
    }
    return name;
}

QString CentsText(qint64 cents)
{
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = cents < 0 ? -cents : cents;
    return sign + QString::number(magnitude / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}
