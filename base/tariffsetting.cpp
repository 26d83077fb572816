#include "base/tariffsetting.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace {

const QString kTariffGroup = QStringLiteral("Tariff");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
constexpr int kPriceDecimals = 4;
constexpr qint64 kMaxPriceUnits = 10000 * kPriceUnitsPerCurrency;

// A value as written; QSettings splits an unquoted one with commas into a list.
QString ReadText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList Words(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
}

bool ParseMinute(const QString &text, bool isEnd, int &minute)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (minutes > 59 || hours > 24 || (hours == 24 && (minutes != 0 || !isEnd)))
        return false;
    minute = hours * 60 + minutes;
    return true;
}

// A plan's keys in the current group; false when any is unreadable.
bool LoadPlan(const QSettings &settings, TariffPlan &plan)
{
    QStringList names;
    for (const QString &name : ReadText(settings, QStringLiteral("periods")).split(QLatin1Char(',')))
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    if (names.isEmpty() || names.size() > kMaxTariffPeriods)
        return false;
    for (int i = 0; i < names.size(); ++i) {
        TariffPeriod period;
        period.name = names.at(i);
        const QString n = QString::number(i + 1);
        if (!ParseTariffRanges(ReadText(settings, QStringLiteral("workday_") + n), period.workday) ||
            !ParseTariffRanges(ReadText(settings, QStringLiteral("weekend_") + n), period.weekend))
            return false;
        plan.periods.append(period);
    }
    const int versions = settings.value(QStringLiteral("versions")).toString().toInt();
    for (int v = 1; v <= versions; ++v) {
        TariffVersion version;
        const QString n = QString::number(v);
        version.from = QDate::fromString(ReadText(settings, QStringLiteral("from_") + n).trimmed(), kDateFormat);
        const QStringList prices = Words(ReadText(settings, QStringLiteral("prices_") + n));
        if (!version.from.isValid() || prices.size() != names.size())
            return false;
        for (const QString &price : prices) {
            qint64 units = 0;
            if (!ParsePriceUnits(price, units))
                return false;
            version.prices.append(units);
        }
        if (!plan.versions.isEmpty() && plan.versions.last().from >= version.from)
            return false;
        plan.versions.append(version);
    }
    if (plan.versions.isEmpty())
        return false;
    for (const QString &word : Words(ReadText(settings, QStringLiteral("weekendDates")))) {
        const QDate date = QDate::fromString(word, kDateFormat);
        if (!date.isValid())
            return false;
        plan.weekendDates.append(date);
    }
    return true;
}

void SavePlan(QSettings &settings, const TariffPlan &plan)
{
    QStringList names;
    for (int i = 0; i < plan.periods.size(); ++i) {
        const TariffPeriod &period = plan.periods.at(i);
        names << period.name;
        const QString n = QString::number(i + 1);
        settings.setValue(QStringLiteral("workday_") + n, TariffRangesText(period.workday));
        settings.setValue(QStringLiteral("weekend_") + n, TariffRangesText(period.weekend));
    }
    settings.setValue(QStringLiteral("periods"), names.join(QLatin1Char(',')));
    settings.setValue(QStringLiteral("versions"), plan.versions.size());
    for (int v = 0; v < plan.versions.size(); ++v) {
        const TariffVersion &version = plan.versions.at(v);
        const QString n = QString::number(v + 1);
        QStringList prices;
        for (qint64 units : version.prices)
            prices << PriceText(units);
        settings.setValue(QStringLiteral("from_") + n, version.from.toString(kDateFormat));
        settings.setValue(QStringLiteral("prices_") + n, prices.join(QLatin1Char(' ')));
    }
    QStringList dates;
    for (const QDate &date : plan.weekendDates)
        dates << date.toString(kDateFormat);
    settings.setValue(QStringLiteral("weekendDates"), dates.join(QLatin1Char(' ')));
}

} // namespace

bool ParseTariffRanges(const QString &text, QList<TariffRange> &ranges)
{
    ranges.clear();
    for (const QString &word : Words(text)) {
        const QStringList ends = word.split(QLatin1Char('-'));
        TariffRange range;
        if (ends.size() != 2 || !ParseMinute(ends.at(0), false, range.startMinute) ||
            !ParseMinute(ends.at(1), true, range.endMinute))
            return false;
        if (range.endMinute == kMinutesPerDay)
            range.endMinute = 0;
        ranges.append(range);
    }
    return true;
}

QString MinuteText(int minute)
{
    return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QString TariffRangesText(const QList<TariffRange> &ranges)
{
    QStringList words;
    for (const TariffRange &range : ranges) {
        const int end = range.endMinute == 0 ? kMinutesPerDay : range.endMinute;
        words << MinuteText(range.startMinute) + QLatin1Char('-') + MinuteText(end);
    }
    return words.join(QLatin1Char(' '));
}

bool ParsePriceUnits(const QString &text, qint64 &units)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,4})(?:\\.(\\d{0,4}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    QString decimals = match.captured(2);
    decimals = decimals.leftJustified(kPriceDecimals, QLatin1Char('0'));
    units = match.captured(1).toLongLong() * kPriceUnitsPerCurrency + decimals.toLongLong();
    return units < kMaxPriceUnits;
}

QString PriceText(qint64 units)
{
    QString decimals = QString::number(units % kPriceUnitsPerCurrency).rightJustified(kPriceDecimals, QLatin1Char('0'));
    while (decimals.size() > 2 && decimals.endsWith(QLatin1Char('0')))
        decimals.chop(1);
    return QString::number(units / kPriceUnitsPerCurrency) + QLatin1Char('.') + decimals;
}

QList<TariffPlan> LoadTariffPlans(QSettings &settings)
{
    QList<TariffPlan> plans;
    const QStringList groups = settings.childGroups();
    if (groups.contains(kTariffGroup)) {
        TariffPlan plan;
        settings.beginGroup(kTariffGroup);
        if (LoadPlan(settings, plan))
            plans.append(plan);
        settings.endGroup();
    }
    for (int n = 1; groups.contains(kTariffGroup + QLatin1Char('_') + QString::number(n)); ++n) {
        TariffPlan plan;
        settings.beginGroup(kTariffGroup + QLatin1Char('_') + QString::number(n));
        plan.meter = ReadText(settings, QStringLiteral("meter")).trimmed();
        if (!plan.meter.isEmpty() && LoadPlan(settings, plan))
            plans.append(plan);
        settings.endGroup();
    }
    return plans;
}

void SaveTariffPlans(QSettings &settings, const QList<TariffPlan> &plans)
{
    int n = 0;
    for (const TariffPlan &plan : plans) {
        const QString group = plan.meter.isEmpty() ? kTariffGroup : kTariffGroup + QLatin1Char('_') + QString::number(++n);
        settings.beginGroup(group);
        if (!plan.meter.isEmpty())
            settings.setValue(QStringLiteral("meter"), plan.meter);
        SavePlan(settings, plan);
        settings.endGroup();
    }
}
