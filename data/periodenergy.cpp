#include "data/periodenergy.h"

#include "data/dayenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/sqlstatement.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char kCreatePeriods[] =
    "CREATE TABLE IF NOT EXISTS energyperiod(metername VARCHAR(255) NOT NULL, day INT NOT NULL, "
    "period INT NOT NULL, energy INT NOT NULL, PRIMARY KEY(metername, day, period)) WITHOUT ROWID;";
// The plan's times each meter's periods were split by (TariffTimesKey).
const char kCreatePeriodKeys[] =
    "CREATE TABLE IF NOT EXISTS energyperiodkey(metername VARCHAR(255) NOT NULL PRIMARY KEY, tariff TEXT NOT NULL) "
    "WITHOUT ROWID;";
const char kAddPeriod[] = "INSERT INTO energyperiod(metername, day, period, energy) VALUES(?1, ?2, ?3, ?4) "
                          "ON CONFLICT(metername, day, period) DO UPDATE SET energy = energy + excluded.energy;";
const char kSelectPeriods[] = "SELECT day, period, energy FROM energyperiod WHERE metername = ?1 AND day >= ?2 "
                              "AND day <= ?3 ORDER BY day, period;";
const char kDeletePeriods[] = "DELETE FROM energyperiod WHERE metername = ?1 AND day >= ?2 AND day <= ?3;";
const char kInsertPeriod[] = "INSERT INTO energyperiod(metername, day, period, energy) VALUES(?1, ?2, ?3, ?4);";
const char kSelectDays[] =
    "SELECT day, energy FROM energytb WHERE metername = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day;";
const char kSelectKey[] = "SELECT tariff FROM energyperiodkey WHERE metername = ?1;";
const char kUpsertKey[] = "INSERT INTO energyperiodkey(metername, tariff) VALUES(?1, ?2) "
                          "ON CONFLICT(metername) DO UPDATE SET tariff = excluded.tariff;";
const char kDayMeters[] = "SELECT DISTINCT metername FROM energytb;";
const char kDayRange[] = "SELECT MIN(day), MAX(day) FROM energytb WHERE metername = ?1;";
// Days whose periods are missing or do not add up to the day.
const char kUnsplitDays[] =
    "SELECT e.day FROM energytb AS e LEFT JOIN (SELECT day, SUM(energy) AS s FROM energyperiod "
    "WHERE metername = ?1 GROUP BY day) AS p ON p.day = e.day WHERE e.metername = ?1 AND "
    "coalesce(p.s, 0) != e.energy ORDER BY e.day;";
const char kStrayPeriods[] =
    "DELETE FROM energyperiod WHERE metername = ?1 AND day NOT IN (SELECT day FROM energytb WHERE metername = ?1);";
// Days split in one go: a year of 10-minute rows is about 8 MB in memory.
constexpr int kRebuildChunkDays = 400;

qint64 RiseOf(qint32 from, qint32 to)
{
    return static_cast<qint64>(static_cast<quint32>(to) - static_cast<quint32>(from));
}

// The runs of the last day asked for, per thread: a cycle asks for the same day again and again.
const QVector<PeriodRun> &CachedRuns(const std::shared_ptr<const TariffPlan> &plan, int day)
{
    thread_local std::shared_ptr<const TariffPlan> cachedPlan;
    thread_local int cachedDay = 0;
    thread_local QVector<PeriodRun> runs;
    if (cachedPlan != plan || cachedDay != day) {
        runs = PeriodRunsOfDay(*plan, day);
        cachedPlan = plan;
        cachedDay = day;
    }
    return runs;
}

// The raw readings of the range, and the 10-minute rows before the first of
// them, as samples in time order. A 10-minute row's count stands at the end
// of its slot, its highest power bounds its rise.
QList<CountSample> SamplesOf(const QList<ReadingRow> &raw, const QList<TenMinuteRow> &tenMinute)
{
    QList<CountSample> samples;
    const qint64 rawStart = raw.isEmpty() ? std::numeric_limits<qint64>::max() : raw.first().msecs;
    for (const TenMinuteRow &row : tenMinute) {
        const qint64 at = row.msecs + kTenMinuteMsecs - 1;
        if (!row.energy || at >= rawStart)
            continue;
        samples.append({at, *row.energy, row.power.count > 0 ? std::optional<double>(row.power.max) : std::nullopt});
    }
    for (const ReadingRow &row : raw) {
        if (row.energy)
            samples.append({row.msecs, *row.energy, row.power});
    }
    return samples;
}

} // namespace

void AddIntervalEnergy(CycleWrites &writes, const QString &meterName, int day, qint64 from, qint64 to,
                       qint64 counts)
{
    if (counts == 0)
        return;
    const QVector<PeriodRun> &runs = CachedRuns(TariffPlanOf(meterName), day);
    QVector<qint64> energies;
    SpreadByTime(runs, {TimeSpan{from, std::max(to, from)}}, counts, energies);
    for (int p = 0; p < energies.size(); ++p)
        writes.AddPeriodEnergy(meterName, day, p, energies.at(p));
}

void ScaleTo(QVector<qint64> &energies, qint64 total)
{
    qint64 sum = 0;
    for (qint64 e : energies)
        sum += e;
    if (sum == total || energies.isEmpty())
        return;
    if (sum <= 0) {
        energies.fill(0);
        energies[0] = total;
        return;
    }
    QVector<QPair<qint64, int>> remainders;
    qint64 given = 0;
    for (int p = 0; p < energies.size(); ++p) {
        const qint64 scaled = energies.at(p) * total;
        remainders.append({scaled % sum, p});
        energies[p] = scaled / sum;
        given += energies.at(p);
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const QPair<qint64, int> &a, const QPair<qint64, int> &b) { return a.first > b.first; });
    for (int i = 0; given < total; i = (i + 1) % remainders.size(), ++given)
        ++energies[remainders.at(i).second];
}

QMap<int, QVector<qint64>> SplitDays(const TariffPlan &plan, const QList<CountSample> &samples,
                                     const QMap<int, qint64> &dayEnergies)
{
    struct DayWork {
        QVector<PeriodRun> runs;
        QVector<qint64> energies;
        QList<TimeSpan> unexplained;
    };
    const int periods = plan.periods.size();
    QMap<int, DayWork> work;
    const auto dayWork = [&](int day) -> DayWork & {
        auto it = work.find(day);
        if (it == work.end()) {
            it = work.insert(day, DayWork());
            it->runs = PeriodRunsOfDay(plan, day);
            it->energies.resize(periods);
        }
        return it.value();
    };

    // The day of the current sample, found again only when it leaves the day's span.
    int day = 0;
    qint64 dayStart = 1;
    qint64 dayEnd = 0;
    int run = 0;
    for (int i = 0; i < samples.size(); ++i) {
        const CountSample &b = samples.at(i);
        const bool sameDay = b.msecs >= dayStart && b.msecs < dayEnd;
        if (!sameDay) {
            day = DayNumberOfMsecs(b.msecs);
            dayStart = LocalDayStart(QDate(1970, 1, 1).addDays(day));
            dayEnd = LocalDayStart(QDate(1970, 1, 1).addDays(day + 1));
            run = 0;
        }
        if (i == 0 || !sameDay || !dayEnergies.contains(day))
            continue;
        const CountSample &a = samples.at(i - 1);
        if (b.msecs <= a.msecs)
            continue;
        DayWork &w = dayWork(day);
        const qint64 rise = RiseOf(a.count, b.count);
        if (static_cast<double>(rise) > MaxPlausibleRise(b.msecs - a.msecs, b.powerW)) {
            w.unexplained.append({a.msecs, b.msecs});
            continue;
        }
        while (run + 1 < w.runs.size() && w.runs.at(run).end <= a.msecs)
            ++run;
        if (run < w.runs.size() && b.msecs <= w.runs.at(run).end && a.msecs >= w.runs.at(run).start)
            w.energies[w.runs.at(run).period] += rise;
        else
            SpreadByTime(w.runs, {TimeSpan{a.msecs, b.msecs}}, rise, w.energies);
    }

    QMap<int, QVector<qint64>> split;
    for (auto it = dayEnergies.constBegin(); it != dayEnergies.constEnd(); ++it) {
        DayWork &w = dayWork(it.key());
        qint64 sum = 0;
        for (qint64 e : w.energies)
            sum += e;
        const qint64 total = std::max<qint64>(it.value(), 0);
        if (sum < total) {
            const QList<TimeSpan> spans = w.unexplained.isEmpty() && !w.runs.isEmpty()
                                              ? QList<TimeSpan>{{w.runs.first().start, w.runs.last().end}}
                                              : w.unexplained;
            SpreadByTime(w.runs, spans, total - sum, w.energies);
        } else if (sum > total) {
            ScaleTo(w.energies, total);
        }
        split.insert(it.key(), w.energies);
    }
    return split;
}

bool EnergyDbMgr::CreatePeriodTables(sqlite3 *db)
{
    return ExecSql(db, kCreatePeriods) && ExecSql(db, kCreatePeriodKeys);
}

bool EnergyDbMgr::WritePeriodEnergies(sqlite3 *db, const CycleWrites &writes)
{
    const auto &periods = writes.PeriodEnergies();
    if (periods.isEmpty())
        return true;
    Statement add(db, kAddPeriod);
    for (auto it = periods.constBegin(); it != periods.constEnd(); ++it) {
        for (int p = 0; p < it.value().size(); ++p) {
            const qint64 energy = it.value().at(p);
            if (energy != 0 && (!add.Rebind(it.key().first, it.key().second, p, energy) || !add.Run()))
                return false;
        }
    }
    return true;
}

bool EnergyDbMgr::GetPeriodEnergies(const QString &meterName, int firstDay, int lastDay,
                                    QList<PeriodEnergyRow> &rows)
{
    rows.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kSelectPeriods, meterName, firstDay, lastDay);
    while (select.NextRow())
        rows.append({static_cast<int>(select.Column(0)), static_cast<int>(select.Column(1)), select.Column(2)});
    return select.Ok();
}

bool EnergyDbMgr::SplitPeriodDays(const QString &meterName, int firstDay, int lastDay, const TariffPlan &plan,
                                  const QString &key)
{
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    // Days before yesterday get no cycle's write: their reads and their write
    // each hold the connection on their own. Later ones are split under one
    // hold, so a cycle's write lands wholly before or after.
    std::unique_ptr<ConnectionLock> hold;
    if (lastDay >= ::CurrentDayNumber() - 1)
        hold = std::make_unique<ConnectionLock>(db);
    // Read on the connection that writes, whichever thread asks: what is
    // split must be what the hold keeps still.
    QMap<int, qint64> dayEnergies;
    if (!ReadDayEnergies(db, meterName, firstDay, lastDay, dayEnergies))
        return false;
    const qint64 start = LocalDayStart(QDate(1970, 1, 1).addDays(firstDay));
    const qint64 end = LocalDayStart(QDate(1970, 1, 1).addDays(lastDay + 1));
    QList<ReadingRow> raw;
    QList<TenMinuteRow> tenMinute;
    if (!ReadReadingsAndTenMinuteRows(db, meterName, start, start, end, raw, tenMinute))
        return false;
    const QMap<int, QVector<qint64>> split = SplitDays(plan, SamplesOf(raw, tenMinute), dayEnergies);
    ConnectionLock lock(db);
    return InTransaction(db, [&] {
        if (!Statement(db, kDeletePeriods, meterName, firstDay, lastDay).Run())
            return false;
        Statement insert(db, kInsertPeriod);
        for (auto it = split.constBegin(); it != split.constEnd(); ++it) {
            for (int p = 0; p < it.value().size(); ++p) {
                if (it.value().at(p) != 0 && (!insert.Rebind(meterName, it.key(), p, it.value().at(p)) || !insert.Run()))
                    return false;
            }
        }
        return key.isNull() || Statement(db, kUpsertKey, meterName, key).Run();
    });
}

bool EnergyDbMgr::GetPeriodSplitState(const QString &meterName, QString &key, int &firstDay, int &lastDay,
                                      QList<int> &unsplitDays)
{
    unsplitDays.clear();
    key.clear();
    sqlite3 *db = m_db.load();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement selectKey(db, kSelectKey, meterName);
    if (selectKey.NextRow())
        key = selectKey.Text(0);
    Statement range(db, kDayRange, meterName);
    if (!selectKey.Ok() || !range.NextRow())
        return false;
    firstDay = static_cast<int>(range.Column(0));
    lastDay = static_cast<int>(range.Column(1));
    Statement unsplit(db, kUnsplitDays, meterName);
    while (unsplit.NextRow())
        unsplitDays.append(static_cast<int>(unsplit.Column(0)));
    return unsplit.Ok() && Statement(db, kStrayPeriods, meterName).Run();
}

bool EnergyDbMgr::GetDayEnergies(const QString &meterName, int firstDay, int lastDay, QMap<int, qint64> &energies)
{
    energies.clear();
    sqlite3 *db = ReadConnection();
    return db && ReadDayEnergies(db, meterName, firstDay, lastDay, energies);
}

bool EnergyDbMgr::ReadDayEnergies(sqlite3 *db, const QString &meterName, int firstDay, int lastDay,
                                  QMap<int, qint64> &energies)
{
    energies.clear();
    ConnectionLock lock(db);
    Statement days(db, kSelectDays, meterName, firstDay, lastDay);
    while (days.NextRow())
        energies.insert(static_cast<int>(days.Column(0)), days.Column(1));
    return days.Ok();
}

bool EnergyDbMgr::GetDayMeters(QStringList &meters)
{
    meters.clear();
    sqlite3 *db = ReadConnection();
    if (!db)
        return false;
    ConnectionLock lock(db);
    Statement select(db, kDayMeters);
    while (select.NextRow())
        meters.append(select.Text(0));
    return select.Ok();
}

namespace {

bool SplitInChunks(const QString &meterName, int firstDay, int lastDay, const TariffPlan &plan, const QString &key,
                   const std::atomic<bool> *cancel)
{
    // The past in long stretches (one commit each), the last two days apart.
    const int recent = std::max(firstDay, CurrentDayNumber() - 1);
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (int from = firstDay; from < recent; from += kRebuildChunkDays) {
        if (cancel && cancel->load())
            return false;
        if (!db->SplitPeriodDays(meterName, from, std::min(recent - 1, from + kRebuildChunkDays - 1), plan, QString()))
            return false;
    }
    if (cancel && cancel->load())
        return false;
    // The key is stored last: an interrupted rebuild starts over.
    return recent > lastDay ? (key.isNull() || db->SplitPeriodDays(meterName, lastDay + 1, lastDay, plan, key))
                            : db->SplitPeriodDays(meterName, recent, lastDay, plan, key);
}

} // namespace

bool RebuildPeriodEnergy(const QString &meterName, int firstDay, int lastDay)
{
    const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(meterName);
    return SplitInChunks(meterName, firstDay, lastDay, *plan, QString(), nullptr);
}

int RebuildStalePeriodEnergy(const std::atomic<bool> *cancel)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QStringList meters;
    if (!db->GetDayMeters(meters))
        return -1;
    int split = 0;
    for (const QString &meter : meters) {
        const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(meter);
        const QString key = TariffTimesKey(*plan);
        QString stored;
        int firstDay = 0;
        int lastDay = 0;
        QList<int> unsplit;
        if (!db->GetPeriodSplitState(meter, stored, firstDay, lastDay, unsplit))
            return -1;
        if (stored != key) {
            if (!SplitInChunks(meter, firstDay, lastDay, *plan, key, cancel))
                return cancel && cancel->load() ? split : -1;
            split += lastDay - firstDay + 1;
            continue;
        }
        for (int i = 0; i < unsplit.size();) {
            // Neighbouring days in one go.
            int j = i;
            while (j + 1 < unsplit.size() && unsplit.at(j + 1) == unsplit.at(j) + 1 && j - i + 1 < kRebuildChunkDays)
                ++j;
            if (!SplitInChunks(meter, unsplit.at(i), unsplit.at(j), *plan, QString(), cancel))
                return cancel && cancel->load() ? split : -1;
            split += j - i + 1;
            i = j + 1;
        }
    }
    return split;
}

bool ReadDayPeriods(const QString &meterName, int firstDay, int lastDay, QList<DayPeriods> &days)
{
    days.clear();
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QMap<int, qint64> energies;
    QList<EnergyDbMgr::PeriodEnergyRow> rows;
    if (!db->GetDayEnergies(meterName, firstDay, lastDay, energies) ||
        !db->GetPeriodEnergies(meterName, firstDay, lastDay, rows))
        return false;
    const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(meterName);
    QMap<int, DayPeriods> byDay;
    for (auto it = energies.constBegin(); it != energies.constEnd(); ++it) {
        DayPeriods &day = byDay[it.key()];
        day.day = it.key();
        day.energy = it.value();
        day.periods.resize(plan->periods.size());
    }
    for (const EnergyDbMgr::PeriodEnergyRow &row : rows) {
        auto it = byDay.find(row.day);
        if (it == byDay.end() || row.period < 0)
            continue;
        if (row.period >= it->periods.size())
            it->periods.resize(row.period + 1);
        it->periods[row.period] = row.energy;
    }
    for (DayPeriods &day : byDay) {
        day.costCents = DayCostCents(*plan, day.day, day.periods);
        days.append(day);
    }
    return true;
}

namespace {

struct Rebuilder {
    std::mutex mutex;
    std::thread thread;
    bool running = false;
    bool again = false;
    std::atomic<bool> cancel{false};
    QList<std::function<void(int)>> done;

    ~Rebuilder() { Stop(); }
    void Stop()
    {
        cancel = true;
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished.swap(thread);
        }
        if (finished.joinable())
            finished.join();
        cancel = false;
    }
    void Run()
    {
        int result = 0;
        QList<std::function<void(int)>> callbacks;
        for (;;) {
            result = RebuildStalePeriodEnergy(&cancel);
            std::lock_guard<std::mutex> lock(mutex);
            if (!again || cancel) {
                running = false;
                callbacks.swap(done);
                break;
            }
            again = false;
        }
        for (const auto &callback : callbacks)
            callback(result);
    }
};

Rebuilder &TheRebuilder()
{
    static Rebuilder rebuilder;
    return rebuilder;
}

} // namespace

void StartPeriodEnergyRebuild(std::function<void(int)> done)
{
    Rebuilder &r = TheRebuilder();
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (done)
            r.done.append(std::move(done));
        if (r.running) {
            r.again = true;
            return;
        }
        r.running = true;
        previous.swap(r.thread);
        r.thread = std::thread([&r] { r.Run(); });
    }
    if (previous.joinable())
        previous.join();
}

void StopPeriodEnergyRebuild()
{
    TheRebuilder().Stop();
}

std::optional<TariffNow> TariffNowOf(const QString &meterName, qint64 msecs, const CycleWrites &pending)
{
    if (!HasTariffPlan(meterName))
        return std::nullopt;
    const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(meterName);
    const int day = DayNumberOfMsecs(msecs);
    QList<DayPeriods> days;
    if (!ReadDayPeriods(meterName, day, day, days))
        return std::nullopt;
    QVector<qint64> periods = days.isEmpty() ? QVector<qint64>() : days.first().periods;
    const QVector<qint64> added = pending.PeriodEnergies().value({meterName, day});
    if (periods.size() < added.size())
        periods.resize(added.size());
    for (int p = 0; p < added.size(); ++p)
        periods[p] += added.at(p);
    TariffNow now;
    now.costTodayCents = DayCostCents(*plan, day, periods);
    const int period = PeriodAtMsecs(*plan, msecs);
    if (period >= 0)
        now.period = plan->periods.at(period).name;
    return now;
}
