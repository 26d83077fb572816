#pragma once

#include "data/tariff.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>

class CycleWrites;

// Each day's energy of a meter split by the periods of its tariff plan, kept
// in meter.db ("energyperiod": meter, day, period, energy in counts). The
// periods of a day always add up to its energy in energytb.
//
// Live, each reading's addition to its day's energy (what the day-energy
// rule accepted: nothing for a held-back or re-baselined count, the reading
// after a gap carries the gap) goes to the time since the reading before it,
// split by period in proportion to time, into the cycle's one transaction.
//
// Rebuilt (the plan's times changed, or a day's periods do not add up to its
// energy) from the stored readings: between two consecutive stored counts of
// one day a plausible rise is split by time; the rest of the day's stored
// energy (a confirmed counter change, readings lost) goes to the intervals
// whose rise was not plausible, or, without such, over the whole day by time.

// Adds counts, the energy the reading at `to` added to day, over [from, to)
// by the meter's plan (the part outside the day counts at its edge).
void AddIntervalEnergy(CycleWrites &writes, const QString &meterName, int day, qint64 from, qint64 to,
                       qint64 counts);

// A stored accepted count.
struct CountSample {
    qint64 msecs = 0;
    qint32 count = 0;
    std::optional<double> powerW;
};
// The days of dayEnergies (day -> stored energy) split by period from the
// samples, oldest first; each result adds up to its day's energy exactly.
QMap<int, QVector<qint64>> SplitDays(const TariffPlan &plan, const QList<CountSample> &samples,
                                     const QMap<int, qint64> &dayEnergies);
// Scales energies so they add up to total, by largest remainders.
void ScaleTo(QVector<qint64> &energies, qint64 total);

// Re-splits the stored days of every meter whose plan's times changed since
// their split, and any day whose periods do not add up. A worker's job, never
// the GUI thread's: the past in long stretches, each read and written in its
// own holds of the connection; yesterday and today under one hold, so no
// cycle's write falls between their read and their write. Stops early when
// *cancel turns true. Returns the number of days split, -1 on a failure.
int RebuildStalePeriodEnergy(const std::atomic<bool> *cancel = nullptr);
// RebuildStalePeriodEnergy on a worker thread; a call while one runs has it
// run once more after. done, if any, is called on that thread with the result.
void StartPeriodEnergyRebuild(std::function<void(int)> done = {});
// Stops a running rebuild and waits for its thread (at exit).
void StopPeriodEnergyRebuild();
// The same for one meter over [firstDay, lastDay], whatever its key.
bool RebuildPeriodEnergy(const QString &meterName, int firstDay, int lastDay);

// The meter's days in [firstDay, lastDay] that have an energy, with their
// periods (by the plan's order, zero-filled to its size) and cost.
struct DayPeriods {
    int day = 0;
    qint64 energy = 0;
    QVector<qint64> periods;
    qint64 costCents = 0;
};
bool ReadDayPeriods(const QString &meterName, int firstDay, int lastDay, QList<DayPeriods> &days);

// A meter's cost so far on the day of msecs (0.01) and the name of the period
// msecs falls in, by its plan, with what pending holds for the day beyond
// meter.db; nullopt without a plan of cfg.conf.
struct TariffNow {
    qint64 costTodayCents = 0;
    QString period;
};
std::optional<TariffNow> TariffNowOf(const QString &meterName, qint64 msecs, const CycleWrites &pending);
