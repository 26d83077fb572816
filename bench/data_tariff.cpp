// Tariff periods: splitting a year of six meters' days anew from their
// 10-minute rows after the plan's times changed (on a worker thread, as the
// program does), and what the split adds to a polling cycle's write.
// Usage: bench_data_tariff [folder for the files]
#include "data/dayenergy.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"
#include "data/tariff.h"
#include "data_history.h"
#include "data_measure.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

TariffPlan Plan(const QString &peakTimes, const QString &flatTimes, const QString &valleyTimes)
{
    TariffPlan plan;
    TariffPeriod peak{QStringLiteral("峰"), {}, {}};
    TariffPeriod flat{QStringLiteral("平"), {}, {}};
    TariffPeriod valley{QStringLiteral("谷"), {}, {}};
    ParseTariffRanges(peakTimes, peak.workday);
    ParseTariffRanges(flatTimes, flat.workday);
    ParseTariffRanges(valleyTimes, valley.workday);
    peak.weekend = peak.workday;
    flat.weekend = flat.workday;
    valley.weekend = valley.workday;
    plan.periods = {peak, flat, valley};
    plan.versions = {{QDate(2000, 1, 1), {10327, 6347, 2767}}};
    return plan;
}

// The wall time of a full re-split on a worker thread, waited for here.
double RebuildMsecs(int &days)
{
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&days] { days = RebuildStalePeriodEnergy(); });
    worker.join();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!dir.isValid())
        return 1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString path = dir.filePath(QStringLiteral("meter.db"));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    // A year of 10-minute rows and day energies, six meters.
    const qint64 rawFrom = SlotStart(now - 7 * kDayMsecs);
    if (db->Open(QFile::encodeName(path)) != 0 || !FillFolded(path, rawFrom - 365 * kDayMsecs, rawFrom, kHistoryMeters))
        return 1;
    std::printf("folder %s, sqlite %s\n\n", qPrintable(QDir::toNativeSeparators(dir.path())), sqlite3_libversion());

    int days = 0;
    SetTariffPlans({Plan("08:00-11:00 18:00-22:00", "11:00-18:00", "22:00-08:00")}, 0);
    double first = RebuildMsecs(days);
    std::printf("first split, year of 10-minute rows, 6 meters        %8.1f ms (%d days)\n", first, days);
    SetTariffPlans({Plan("09:00-12:00 17:00-21:00", "12:00-17:00 21:00-23:00", "23:00-09:00")}, 0);
    const double changed = RebuildMsecs(days);
    std::printf("plan times changed: split again                      %8.1f ms (%d days)\n", changed, days);
    const double nothing = RebuildMsecs(days);
    std::printf("nothing stale: the check alone                       %8.1f ms (%d days)\n", nothing, days);
    // The last 7 days raw as well (120,960 readings a meter).
    if (!FillRaw(rawFrom, now, kHistoryMeters))
        return 1;
    SetTariffPlans({Plan("08:00-11:00 18:00-22:00", "11:00-18:00", "22:00-08:00")}, 0);
    first = RebuildMsecs(days);
    std::printf("plan changed, with the last 7 days raw too           %8.1f ms (%d days)\n\n", first, days);

    PrintSpreadHeader("us");
    // One cycle after the other: six readings and six day energies, and the
    // periods' share of each with the cost of the day so far.
    qint64 t = now;
    qint32 count = 1000000;
    ForgetAllDayEnergyStates();
    for (const bool withPeriods : {false, true}) {
        SetTariffPlans(withPeriods ? QList<TariffPlan>{Plan("08:00-11:00 18:00-22:00", "11:00-18:00", "22:00-08:00")}
                                   : QList<TariffPlan>{},
                       0.6);
        MeasureSpreadMicros(withPeriods ? "cycle of 6 meters, 3-period plan" : "cycle of 6 meters, single price", 500,
                            [&](int) {
                                CycleWrites writes;
                                t += kPollMsecs;
                                count += 3;
                                for (int m = 0; m < kHistoryMeters; ++m) {
                                    const QString meter = HistoryMeter(m);
                                    RecordDayEnergy(meter, count, 2000, t + m, writes);
                                    ReadingRow row;
                                    row.msecs = t + m;
                                    row.power = 2000;
                                    row.energy = count;
                                    writes.AddReading(meter, row);
                                    TariffNowOf(meter, t + m, writes);
                                }
                                db->WriteCycle(writes);
                            });
    }
    // The periods' part alone: the split of each reading's gain and the cost so far.
    SetTariffPlans({Plan("08:00-11:00 18:00-22:00", "11:00-18:00", "22:00-08:00")}, 0.6);
    MeasureSpreadMicros("periods' part of a cycle of 6, no write", 2000, [&](int) {
        CycleWrites writes;
        t += kPollMsecs;
        for (int m = 0; m < kHistoryMeters; ++m) {
            AddIntervalEnergy(writes, HistoryMeter(m), static_cast<int>(t / kDayMsecs), t - kPollMsecs, t, 3);
            TariffNowOf(HistoryMeter(m), t, writes);
        }
    });
    return 0;
}
