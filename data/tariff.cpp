#include "data/tariff.h"

#include "data/daynumber.h"

#include <QDateTime>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

const QDate kEpochDate(1970, 1, 1);

// Each minute of the kind of day: the periods holding it, -1 none, -2 more than one.
QVector<int> MinuteTable(const TariffPlan &plan, bool weekend, int *firstOverlap = nullptr,
                         QPair<int, int> *overlapping = nullptr)
{
    QVector<int> table(kMinutesPerDay, -1);
    if (firstOverlap)
        *firstOverlap = -1;
    for (int p = 0; p < plan.periods.size(); ++p) {
        const TariffPeriod &period = plan.periods.at(p);
        for (const TariffRange &range : weekend ? period.weekend : period.workday) {
            const int end = range.endMinute <= range.startMinute ? range.endMinute + kMinutesPerDay : range.endMinute;
            for (int m = range.startMinute; m < end; ++m) {
                const int minute = m % kMinutesPerDay;
                int &holder = table[minute];
                if (holder == -1) {
                    holder = p;
                    continue;
                }
                if (firstOverlap && (*firstOverlap == -1 || minute < *firstOverlap)) {
                    *firstOverlap = minute;
                    *overlapping = {holder >= 0 ? holder : p, p};
                }
                holder = -2;
            }
        }
    }
    return table;
}

QDate DateOfDay(int day)
{
    return kEpochDate.addDays(day);
}

struct Registry {
    std::mutex mutex;
    QList<std::shared_ptr<const TariffPlan>> plans;
    std::shared_ptr<const TariffPlan> fallback = std::make_shared<const TariffPlan>(SinglePricePlan(0));
    bool fallbackIsPlan = false;
};

Registry &Plans()
{
    static Registry registry;
    return registry;
}

} // namespace

TariffPlan SinglePricePlan(double price)
{
    TariffPlan plan;
    TariffPeriod period;
    period.name = QStringLiteral("平");
    period.workday = {TariffRange{0, 0}};
    period.weekend = {TariffRange{0, 0}};
    plan.periods = {period};
    TariffVersion version;
    version.from = kEpochDate;
    version.prices = {std::llround(std::max(price, 0.0) * kPriceUnitsPerCurrency)};
    plan.versions = {version};
    return plan;
}

TariffFault FirstTariffFault(const TariffPlan &plan)
{
    TariffFault fault;
    if (plan.periods.isEmpty()) {
        fault.kind = TariffFault::Kind::NoPeriods;
        return fault;
    }
    if (plan.periods.size() > kMaxTariffPeriods) {
        fault.kind = TariffFault::Kind::TooManyPeriods;
        return fault;
    }
    for (int p = 0; p < plan.periods.size(); ++p) {
        const QString name = plan.periods.at(p).name.trimmed();
        fault.period = p;
        if (name.isEmpty()) {
            fault.kind = TariffFault::Kind::EmptyName;
            return fault;
        }
        for (int q = 0; q < p; ++q) {
            if (plan.periods.at(q).name.trimmed() == name) {
                fault.kind = TariffFault::Kind::RepeatedName;
                fault.other = q;
                return fault;
            }
        }
    }
    fault.period = -1;
    for (const bool weekend : {false, true}) {
        int overlap = -1;
        QPair<int, int> periods;
        const QVector<int> table = MinuteTable(plan, weekend, &overlap, &periods);
        const int gap = static_cast<int>(table.indexOf(-1));
        if (gap < 0 && overlap < 0)
            continue;
        fault.weekend = weekend;
        if (overlap >= 0 && (gap < 0 || overlap < gap)) {
            fault.kind = TariffFault::Kind::Overlap;
            fault.minute = overlap;
            fault.period = periods.first;
            fault.other = periods.second;
        } else {
            fault.kind = TariffFault::Kind::Gap;
            fault.minute = gap;
        }
        return fault;
    }
    if (plan.versions.isEmpty()) {
        fault.kind = TariffFault::Kind::NoVersion;
        return fault;
    }
    for (int v = 0; v < plan.versions.size(); ++v) {
        const TariffVersion &version = plan.versions.at(v);
        fault.from = version.from;
        if (version.prices.size() != plan.periods.size() ||
            std::any_of(version.prices.begin(), version.prices.end(), [](qint64 price) { return price < 0; })) {
            fault.kind = TariffFault::Kind::PriceCount;
            return fault;
        }
        if (!version.from.isValid() || (v > 0 && plan.versions.at(v - 1).from >= version.from)) {
            fault.kind = TariffFault::Kind::VersionOrder;
            return fault;
        }
    }
    return TariffFault();
}

bool IsWeekendDay(const TariffPlan &plan, const QDate &date)
{
    return date.dayOfWeek() >= Qt::Saturday || plan.weekendDates.contains(date);
}

int PeriodAt(const TariffPlan &plan, const QDate &date, int minuteOfDay)
{
    const bool weekend = IsWeekendDay(plan, date);
    for (int p = 0; p < plan.periods.size(); ++p) {
        const TariffPeriod &period = plan.periods.at(p);
        for (const TariffRange &range : weekend ? period.weekend : period.workday) {
            const bool wraps = range.endMinute <= range.startMinute;
            const bool inside = wraps ? minuteOfDay >= range.startMinute || minuteOfDay < range.endMinute
                                      : minuteOfDay >= range.startMinute && minuteOfDay < range.endMinute;
            if (inside)
                return p;
        }
    }
    return -1;
}

int PeriodAtMsecs(const TariffPlan &plan, qint64 msecs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    const QTime time = local.time();
    return PeriodAt(plan, local.date(), time.hour() * 60 + time.minute());
}

const TariffVersion *VersionOnDay(const TariffPlan &plan, int day)
{
    if (plan.versions.isEmpty())
        return nullptr;
    const QDate date = DateOfDay(day);
    const TariffVersion *inForce = &plan.versions.first();
    for (const TariffVersion &version : plan.versions) {
        if (version.from <= date)
            inForce = &version;
    }
    return inForce;
}

qint64 PriceOnDay(const TariffPlan &plan, int day, int period)
{
    const TariffVersion *version = VersionOnDay(plan, day);
    if (!version || period < 0 || period >= version->prices.size())
        return 0;
    return version->prices.at(period);
}

qint64 DayCostCents(const TariffPlan &plan, int day, const QVector<qint64> &energies)
{
    qint64 cost = 0;
    for (int p = 0; p < energies.size(); ++p)
        cost += CostCents(energies.at(p), PriceOnDay(plan, day, p));
    return cost;
}

QVector<PeriodRun> PeriodRunsOfDay(const TariffPlan &plan, int day)
{
    const QDate date = DateOfDay(day);
    const QVector<int> table = MinuteTable(plan, IsWeekendDay(plan, date));
    const qint64 dayStart = LocalDayStart(date);
    const qint64 dayEnd = LocalDayStart(date.addDays(1));
    QVector<PeriodRun> runs;
    int from = 0;
    for (int m = 1; m <= kMinutesPerDay; ++m) {
        if (m < kMinutesPerDay && table.at(m) == table.at(from))
            continue;
        PeriodRun run;
        run.period = std::max(table.at(from), 0);
        // A wall-clock time the clock skipped maps past its gap; clamped so
        // the runs stay in order and cover the day once.
        run.start = runs.isEmpty() ? dayStart : runs.last().end;
        run.end = m == kMinutesPerDay ? dayEnd
                                      : std::clamp(QDateTime(date, QTime(m / 60, m % 60), Qt::LocalTime).toMSecsSinceEpoch(),
                                                   run.start, dayEnd);
        if (run.end > run.start) {
            if (!runs.isEmpty() && runs.last().period == run.period)
                runs.last().end = run.end;
            else
                runs.append(run);
        }
        from = m;
    }
    return runs;
}

void SpreadByTime(const QVector<PeriodRun> &runs, const QList<TimeSpan> &spans, qint64 counts,
                  QVector<qint64> &energies)
{
    if (runs.isEmpty() || counts == 0)
        return;
    int periods = 0;
    for (const PeriodRun &run : runs)
        periods = std::max(periods, run.period + 1);
    if (energies.size() < periods)
        energies.resize(periods);
    QVector<qint64> overlap(periods, 0);
    qint64 total = 0;
    for (const TimeSpan &span : spans) {
        for (const PeriodRun &run : runs) {
            const qint64 part = std::min(span.end, run.end) - std::max(span.start, run.start);
            if (part > 0) {
                overlap[run.period] += part;
                total += part;
            }
        }
    }
    if (total == 0) {
        int period = runs.first().period;
        if (!spans.isEmpty()) {
            const qint64 at = spans.last().end - 1;
            for (const PeriodRun &run : runs) {
                if (at >= run.start)
                    period = run.period;
            }
        }
        energies[period] += counts;
        return;
    }
    // Whole shares first, then one count each to the largest remainders.
    QVector<QPair<qint64, int>> remainders;
    qint64 given = 0;
    for (int p = 0; p < periods; ++p) {
        const qint64 share = counts * overlap.at(p) / total;
        energies[p] += share;
        given += share;
        if (overlap.at(p) > 0)
            remainders.append({counts * overlap.at(p) % total, p});
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const QPair<qint64, int> &a, const QPair<qint64, int> &b) { return a.first > b.first; });
    const qint64 step = counts >= given ? 1 : -1;
    for (int i = 0; given != counts && !remainders.isEmpty(); i = (i + 1) % remainders.size()) {
        energies[remainders.at(i).second] += step;
        given += step;
    }
}

void SetTariffPlans(const QList<TariffPlan> &plans, double price)
{
    QList<std::shared_ptr<const TariffPlan>> sound;
    std::shared_ptr<const TariffPlan> fallback = std::make_shared<const TariffPlan>(SinglePricePlan(price));
    bool fallbackIsPlan = false;
    for (const TariffPlan &plan : plans) {
        if (FirstTariffFault(plan).kind != TariffFault::Kind::None)
            continue;
        if (plan.meter.isEmpty()) {
            fallback = std::make_shared<const TariffPlan>(plan);
            fallbackIsPlan = true;
        } else {
            sound.append(std::make_shared<const TariffPlan>(plan));
        }
    }
    Registry &registry = Plans();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.plans = sound;
    registry.fallback = fallback;
    registry.fallbackIsPlan = fallbackIsPlan;
}

bool HasTariffPlan(const QString &meterName)
{
    Registry &registry = Plans();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto &plan : registry.plans) {
        if (plan->meter.compare(meterName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return registry.fallbackIsPlan;
}

std::shared_ptr<const TariffPlan> TariffPlanOf(const QString &meterName)
{
    Registry &registry = Plans();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto &plan : registry.plans) {
        if (plan->meter.compare(meterName, Qt::CaseInsensitive) == 0)
            return plan;
    }
    return registry.fallback;
}

QString TariffTimesKey(const TariffPlan &plan)
{
    QStringList parts;
    for (const TariffPeriod &period : plan.periods)
        parts << period.name + QLatin1Char('=') + TariffRangesText(period.workday) + QLatin1Char('/') +
                     TariffRangesText(period.weekend);
    QStringList dates;
    for (const QDate &date : plan.weekendDates)
        dates << date.toString(Qt::ISODate);
    std::sort(dates.begin(), dates.end());
    parts << dates.join(QLatin1Char(' '));
    return parts.join(QLatin1Char(';'));
}
