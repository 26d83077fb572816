#pragma once

#include "base/tariffsetting.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

// Time-of-use prices without I/O: which period a moment falls in, the price a
// day had, and the cost of a day's energy per period.
//
// Costs are exact: energy in counts (0.001 kWh), prices in 0.0001 per kWh,
// and the cost of each day and period rounded once, half up, to 0.01 (fen).
// A month's or a range's cost is the sum of its days' costs.

// The plan of one period at price (cfg.conf's single "price"), from any date.
TariffPlan SinglePricePlan(double price);

// The first thing that makes a plan unusable; kind None when it is sound.
struct TariffFault {
    enum class Kind { None, NoPeriods, TooManyPeriods, EmptyName, RepeatedName, Gap, Overlap, NoVersion,
                      PriceCount, VersionOrder };
    Kind kind = Kind::None;
    bool weekend = false; // Gap, Overlap: of the weekend's day, else the workday's
    int minute = 0;       // Gap, Overlap: the first minute of the day concerned
    int period = -1;      // Overlap: the two periods; EmptyName, RepeatedName: the period
    int other = -1;
    QDate from;           // PriceCount, VersionOrder: the version
};
TariffFault FirstTariffFault(const TariffPlan &plan);

bool IsWeekendDay(const TariffPlan &plan, const QDate &date);
// The period of a minute (0..1439) of the local date; -1 when none holds it.
int PeriodAt(const TariffPlan &plan, const QDate &date, int minuteOfDay);
// The period of the moment (ms since the epoch) in local time.
int PeriodAtMsecs(const TariffPlan &plan, qint64 msecs);
// The prices in force on the day (days before the first version take the
// first); null when the plan has no version.
const TariffVersion *VersionOnDay(const TariffPlan &plan, int day);
qint64 PriceOnDay(const TariffPlan &plan, int day, int period);

// Cost in 0.01 of counts at a price in 0.0001 per kWh, rounded half up.
constexpr qint64 CostCents(qint64 counts, qint64 priceUnits)
{
    const qint64 product = counts * priceUnits;
    constexpr qint64 kDivisor = 100000; // 1000 counts per kWh x 100 price units per 0.01
    return product >= 0 ? (product + kDivisor / 2) / kDivisor : -((-product + kDivisor / 2) / kDivisor);
}
// Each period's energy of the day (counts, by period index) priced and summed.
qint64 DayCostCents(const TariffPlan &plan, int day, const QVector<qint64> &energies);

// A stretch of one period, in ms since the epoch [start, end).
struct PeriodRun {
    qint64 start = 0;
    qint64 end = 0;
    int period = 0;
};
// The local day from its midnight to the next (23 or 25 hours on the days
// the clock changes) as runs of periods, in time order.
QVector<PeriodRun> PeriodRunsOfDay(const TariffPlan &plan, int day);

struct TimeSpan {
    qint64 start = 0;
    qint64 end = 0;
};
// Adds counts to energies (by period) in proportion to the time of the spans
// each period holds in runs; the parts add up to counts exactly (largest
// remainders). Spans outside every run: all of it to the run at the last
// span's end, else to the first run.
void SpreadByTime(const QVector<PeriodRun> &runs, const QList<TimeSpan> &spans, qint64 counts,
                  QVector<qint64> &energies);

// The plans in force, safe from any thread: set from cfg.conf by the GUI
// thread; a plan with a fault is left out. Without any, every meter has the
// one-period plan at price.
void SetTariffPlans(const QList<TariffPlan> &plans, double price);
std::shared_ptr<const TariffPlan> TariffPlanOf(const QString &meterName);
// Whether the meter is priced by a plan of cfg.conf rather than the single price.
bool HasTariffPlan(const QString &meterName);
// What the stored split of a meter's energy depends on (periods, times,
// holidays; not the prices): a split made under another key is stale.
QString TariffTimesKey(const TariffPlan &plan);
