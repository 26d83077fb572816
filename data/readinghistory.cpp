#include "data/readinghistory.h"

#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/sqlstatement.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

std::atomic<int> g_rawDays{ReadingSpans().rawDays};
std::atomic<int> g_tenMinuteDays{ReadingSpans().tenMinuteDays};
std::mutex g_makerMutex; // guards g_maker
std::shared_ptr<const StateMessageMaker> g_maker;

void AddToStats(SlotStats &stats, const std::optional<double> &value)
{
    if (!value)
        return;
    if (stats.count == 0) {
        stats.min = stats.max = *value;
    } else {
        stats.min = std::min(stats.min, *value);
        stats.max = std::max(stats.max, *value);
    }
    // Running mean: the same value after any number of readings of one value.
    ++stats.count;
    stats.mean += (*value - stats.mean) / stats.count;
}

void MergeStats(SlotStats &into, const SlotStats &from)
{
    if (from.count == 0)
        return;
    if (into.count == 0) {
        into = from;
        return;
    }
    into.min = std::min(into.min, from.min);
    into.max = std::max(into.max, from.max);
    const int count = into.count + from.count;
    into.mean = (into.mean * into.count + from.mean * from.count) / count;
    into.count = count;
}

// The raw rows (in time order) as the 10-minute rows they will be folded to.
QList<TenMinuteRow> FoldRows(const QList<ReadingRow> &rows)
{
    QList<TenMinuteRow> folded;
    for (const ReadingRow &row : rows) {
        const qint64 slot = SlotStart(row.msecs);
        if (folded.isEmpty() || folded.last().msecs != slot) {
            folded.append(TenMinuteRow());
            folded.last().msecs = slot;
        }
        TenMinuteRow &into = folded.last();
        AddToStats(into.voltage, row.voltage);
        AddToStats(into.current, row.current);
        AddToStats(into.power, row.power);
        if (row.energy)
            into.energy = row.energy;
    }
    return folded;
}

std::optional<double> ValueOf(const ReadingRow &row, Quantity quantity)
{
    switch (quantity) {
    case Quantity::Voltage: return row.voltage;
    case Quantity::Current: return row.current;
    case Quantity::Power: return row.power;
    case Quantity::Energy: break;
    }
    if (row.energy)
        return static_cast<double>(*row.energy);
    return std::nullopt;
}

std::optional<double> ValueOf(const TenMinuteRow &row, Quantity quantity)
{
    const SlotStats *stats = nullptr;
    switch (quantity) {
    case Quantity::Voltage: stats = &row.voltage; break;
    case Quantity::Current: stats = &row.current; break;
    case Quantity::Power: stats = &row.power; break;
    case Quantity::Energy:
        if (row.energy)
            return static_cast<double>(*row.energy);
        return std::nullopt;
    }
    if (stats->count == 0)
        return std::nullopt;
    return stats->mean;
}

QString Number(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 12) : QString();
}

} // namespace

std::optional<int> CycleWrites::PendingDayEnergy(const QString &meterName, int day) const
{
    const auto it = m_dayEnergy.constFind({meterName, day});
    if (it == m_dayEnergy.constEnd())
        return std::nullopt;
    return it.value();
}

void CycleWrites::Clear()
{
    m_readings.clear();
    m_dayEnergy.clear();
    m_messages.clear();
    m_periodEnergy.clear();
}

void CycleWrites::AddPeriodEnergy(const QString &meterName, int day, int period, qint64 energy)
{
    QVector<qint64> &periods = m_periodEnergy[{meterName, day}];
    if (periods.size() <= period)
        periods.resize(period + 1);
    periods[period] += energy;
}

int CycleWrites::DropOldestReadings(int keep)
{
    const int dropped = std::max(0, static_cast<int>(m_readings.size()) - std::max(0, keep));
    m_readings.erase(m_readings.begin(), m_readings.begin() + dropped);
    const int messages = std::max(0, static_cast<int>(m_messages.size()) - std::max(0, keep));
    m_messages.erase(m_messages.begin(), m_messages.begin() + messages);
    return dropped;
}

void SetStateMessageMaker(std::shared_ptr<const StateMessageMaker> maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    g_maker = std::move(maker);
}

void ClearStateMessageMaker(const std::shared_ptr<const StateMessageMaker> &maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    if (g_maker == maker)
        g_maker.reset();
}

std::shared_ptr<const StateMessageMaker> GetStateMessageMaker()
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    return g_maker;
}

void QueueStateMessage(const MeterReading &reading, CycleWrites &writes)
{
    if (const std::shared_ptr<const StateMessageMaker> maker = GetStateMessageMaker())
        writes.AddMessage((*maker)(reading));
}

void SetReadingSpans(const ReadingSpans &spans)
{
    g_rawDays = std::max(spans.rawDays, 1);
    g_tenMinuteDays = std::max(spans.tenMinuteDays, 1);
}

ReadingSpans GetReadingSpans()
{
    ReadingSpans spans;
    spans.rawDays = g_rawDays;
    spans.tenMinuteDays = g_tenMinuteDays;
    return spans;
}

bool MaintainReadings(qint64 nowMsecs)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const ReadingSpans spans = GetReadingSpans();
    QStringList meters;
    if (!db->GetStoredMeters(meters))
        return false;
    bool ok = true;
    // One meter at a time: the connection is never held for long, and a
    // query waiting for it goes first.
    for (const QString &meter : qAsConst(meters)) {
        ConnectionLock::GiveWay();
        ok = db->FoldReadings(meter, nowMsecs - spans.rawDays * kDayMsecs) >= 0 && ok;
        ok = db->PruneTenMinuteRows(meter, nowMsecs - spans.tenMinuteDays * kDayMsecs) >= 0 && ok;
    }
    return ok;
}

bool ReadHistory(const QString &meterName, qint64 start, qint64 end, qint64 nowMsecs, HistoryRange &range)
{
    range = HistoryRange();
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (start >= nowMsecs - GetReadingSpans().rawDays * kDayMsecs)
        return db->GetReadings(meterName, start, end, range.raw);
    // Older than the raw span: the folded rows, and the part not folded yet
    // folded here the same way.
    range.folded = true;
    if (!db->GetReadingsAndTenMinuteRows(meterName, start, SlotStart(start), end, range.raw, range.tenMinute))
        return false;
    for (const TenMinuteRow &row : FoldRows(range.raw)) {
        const auto at = std::lower_bound(range.tenMinute.begin(), range.tenMinute.end(), row.msecs,
                                         [](const TenMinuteRow &r, qint64 msecs) { return r.msecs < msecs; });
        if (at != range.tenMinute.end() && at->msecs == row.msecs) {
            MergeStats(at->voltage, row.voltage);
            MergeStats(at->current, row.current);
            MergeStats(at->power, row.power);
            if (row.energy)
                at->energy = row.energy;
        } else {
            range.tenMinute.insert(at, row);
        }
    }
    range.raw.clear();
    return true;
}

QList<TimePoint> CurvePoints(const HistoryRange &range, Quantity quantity)
{
    QList<TimePoint> points;
    if (range.folded) {
        for (const TenMinuteRow &row : range.tenMinute) {
            if (const std::optional<double> value = ValueOf(row, quantity))
                points.append(TimePoint{*value, row.msecs + kTenMinuteMsecs / 2});
        }
        return points;
    }
    for (const ReadingRow &row : range.raw) {
        if (const std::optional<double> value = ValueOf(row, quantity))
            points.append(TimePoint{*value, row.msecs});
    }
    return points;
}

bool ReadingsOfDates(const QString &meterName, const QDate &first, const QDate &last, QList<ReadingRow> &rows)
{
    rows.clear();
    if (!first.isValid() || !last.isValid() || last < first)
        return false;
    const qint64 start = LocalDayStart(first);
    const qint64 end = LocalDayStart(last.addDays(1));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QList<ReadingRow> raw;
    QList<TenMinuteRow> folded;
    if (!db->GetReadingsAndTenMinuteRows(meterName, start, start, end, raw, folded))
        return false;
    // Folding takes whole slots and removes their raw readings, so the two never
    // cover the same time; merged by time.
    rows.reserve(raw.size() + folded.size());
    int r = 0;
    for (const TenMinuteRow &slot : qAsConst(folded)) {
        while (r < raw.size() && raw.at(r).msecs < slot.msecs)
            rows.append(raw.at(r++));
        ReadingRow row;
        row.msecs = slot.msecs;
        row.voltage = ValueOf(slot, Quantity::Voltage);
        row.current = ValueOf(slot, Quantity::Current);
        row.power = ValueOf(slot, Quantity::Power);
        row.energy = slot.energy;
        rows.append(row);
    }
    while (r < raw.size())
        rows.append(raw.at(r++));
    return true;
}

QString ReadingCsvLine(const ReadingRow &row)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(row.msecs, Qt::LocalTime);
    // Through a fixed offset: Qt writes a local time without its offset.
    const QString time = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    const QString energy = row.energy ? QString::number(*row.energy / 1000.0, 'f', 3) : QString();
    return QStringList{time, Number(row.voltage), Number(row.current), Number(row.power), energy}.join(
        QLatin1Char(','));
}

int LoadRecentReadings(qint64 nowMsecs)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const qint64 since = nowMsecs - kDayMsecs;
    QStringList meters;
    if (!db->GetMetersWithReadings(since, meters))
        return 0;
    int loaded = 0;
    for (const QString &meter : qAsConst(meters)) {
        HistoryRange range;
        if (!db->GetReadings(meter, since, nowMsecs + 1, range.raw))
            continue;
        for (Quantity quantity : kCurveQuantities)
            store->MergeHistory(SeriesKey(meter, quantity), CurvePoints(range, quantity));
        ++loaded;
    }
    return loaded;
}
