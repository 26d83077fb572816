#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QtGlobal>

class QSettings;

constexpr int kMaxTariffPeriods = 6;
constexpr int kMinutesPerDay = 24 * 60;
// Prices are kept in 0.0001 currency units per kWh: four decimals, exact.
constexpr qint64 kPriceUnitsPerCurrency = 10000;

// Minutes of a local day [start, end); end <= start crosses midnight (22:00-06:00
// holds 22:00-24:00 and 00:00-06:00 of the same kind of day); 0-0 is all day.
struct TariffRange {
    int startMinute = 0;
    int endMinute = 0;
    bool operator==(const TariffRange &o) const { return startMinute == o.startMinute && endMinute == o.endMinute; }
};

struct TariffPeriod {
    QString name;
    QList<TariffRange> workday;
    QList<TariffRange> weekend;
    bool operator==(const TariffPeriod &o) const
    {
        return name == o.name && workday == o.workday && weekend == o.weekend;
    }
};

// The prices from a date on, one per period in the plan's order.
struct TariffVersion {
    QDate from;
    QList<qint64> prices; // 0.0001 per kWh
    bool operator==(const TariffVersion &o) const { return from == o.from && prices == o.prices; }
};

// A time-of-use plan: its periods hold the times, its versions the prices.
struct TariffPlan {
    QString meter; // empty: every meter without a plan of its own
    QList<TariffPeriod> periods;
    QList<TariffVersion> versions; // by date, oldest first
    QList<QDate> weekendDates;     // holidays: priced as weekends
    bool operator==(const TariffPlan &o) const
    {
        return meter == o.meter && periods == o.periods && versions == o.versions && weekendDates == o.weekendDates;
    }
};

// "HH:MM-HH:MM" ranges separated by spaces; 24:00 only as an end. False on
// anything else.
bool ParseTariffRanges(const QString &text, QList<TariffRange> &ranges);
QString TariffRangesText(const QList<TariffRange> &ranges);
// "H:MM" of a minute of the day.
QString MinuteText(int minute);
// A price with at most four decimals, not negative, below 10000; exact.
bool ParsePriceUnits(const QString &text, qint64 &units);
// The price with its decimals as entered, at least two.
QString PriceText(qint64 units);

// cfg.conf: group "Tariff" for every meter, groups "Tariff_N" (N from 1) for
// one meter each (key "meter"). A plan that does not read back whole is left out.
QList<TariffPlan> LoadTariffPlans(QSettings &settings);
void SaveTariffPlans(QSettings &settings, const QList<TariffPlan> &plans);
