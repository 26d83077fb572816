#include "data/realtimedatamgr.h"

#include "data/serieskey.h"

#include "base/logger.h"

#include <algorithm>
#include <limits>

namespace {

void LogText(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

bool EarlierThan(const TimePoint &point, qint64 msecs)
{
    return point.msecs < msecs;
}

bool LaterThan(qint64 msecs, const TimePoint &point)
{
    return msecs < point.msecs;
}

// Window 0 is closed at both ends, every later one is open at its start.
qint64 WindowIndex(qint64 firstMsecs, qint64 msecs)
{
    const qint64 offset = msecs - firstMsecs;
    return offset <= 0 ? 0 : (offset - 1) / RealtimeDataMgr::kReductionWindowMsecs;
}

} // namespace

RealtimeDataMgr *RealtimeDataMgr::GetInstance()
{
    static RealtimeDataMgr instance;
    return &instance;
}

bool RealtimeDataMgr::AddSeries(const QString &key)
{
    if (key.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_series.count(key) != 0)
        return false;
    auto series = std::make_unique<Series>();
    series->name = key;
    m_series.emplace(key, std::move(series));
    return true;
}

bool RealtimeDataMgr::RemoveSeries(const QString &key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_series.erase(key);
    return true;
}

int RealtimeDataMgr::AppendPoint(const QString &key, double value, qint64 msecs)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_series.find(key);
    if (it == m_series.end())
        return -1;
    Series *series = it->second.get();
    if (!series)
        return -2;
    if (msecs <= series->lastTime)
        return -3;
    while (series->points.size() > static_cast<std::size_t>(kMaxPoints - 1))
        series->points.pop_front();
    series->points.push_back(TimePoint{value, msecs});
    series->lastTime = msecs;
    return 0;
}

int RealtimeDataMgr::MergeHistory(const QString &key, const QList<TimePoint> &points)
{
    if (key.isEmpty())
        return 0;
    std::lock_guard<std::mutex> locker(m_mutex);
    std::unique_ptr<Series> &series = m_series[key];
    if (!series) {
        series = std::make_unique<Series>();
        series->name = key;
    }
    std::deque<TimePoint> &kept = series->points;
    // Points the live readings already hold, or newer, stay out.
    const qint64 before = kept.empty() ? std::numeric_limits<qint64>::max() : kept.front().msecs;
    auto end = std::lower_bound(points.begin(), points.end(), before,
                                [](const TimePoint &p, qint64 msecs) { return p.msecs < msecs; });
    const auto room = static_cast<std::ptrdiff_t>(kMaxPoints) - static_cast<std::ptrdiff_t>(kept.size());
    auto begin = points.begin();
    if (end - begin > room)
        begin = end - std::max<std::ptrdiff_t>(room, 0);
    kept.insert(kept.begin(), begin, end);
    if (series->lastTime == 0 && !kept.empty())
        series->lastTime = kept.back().msecs;
    return static_cast<int>(end - begin);
}

bool RealtimeDataMgr::GetLatest(const QString &key, double &value, qint64 &msecs)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_series.find(key);
    if (it == m_series.end() || !it->second || it->second->points.empty())
        return false;
    const TimePoint &newest = it->second->points.back();
    value = newest.value;
    msecs = newest.msecs;
    return true;
}

bool RealtimeDataMgr::GetMaxInRange(const QString &key, qint64 start, qint64 end, double &maximum)
{
    maximum = 0;
    if (end < start || key.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_series.find(key);
    if (it == m_series.end() || !it->second)
        return false;
    const std::deque<TimePoint> &points = it->second->points;
    if (points.empty())
        return true;
    // Points are strictly increasing in time, so the window is one run.
    const auto first = std::lower_bound(points.begin(), points.end(), start, EarlierThan);
    const auto last = std::upper_bound(first, points.end(), end, LaterThan);
    for (auto p = first; p != last; ++p) {
        if (p->value > maximum)
            maximum = p->value;
    }
    return first != last;
}

bool RealtimeDataMgr::GetPoints(const QString &key, qint64 start, qint64 end, bool reduce, QList<TimePoint> &points)
{
    if (end < start) {
        LogText(QStringLiteral("Find %1 error.start =%2,end=%3").arg(key).arg(start).arg(end));
        return false;
    }
    points.clear();
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_series.find(key);
    if (it == m_series.end()) {
        LogText(QStringLiteral("cann't find tb:%1").arg(key));
        return false;
    }
    if (!it->second) {
        LogText(QStringLiteral("tb:%1 is null").arg(key));
        return false;
    }
    const std::deque<TimePoint> &series = it->second->points;
    if (series.empty()) {
        LogText(QStringLiteral("tb:%1 is empty").arg(key));
        return true;
    }
    if (end < series.front().msecs) {
        LogText(QStringLiteral("tb:%1 end is out of range.%2 %3").arg(key).arg(end).arg(series.front().msecs));
        return true;
    }
    if (series.back().msecs < start) {
        LogText(QStringLiteral("tb:%1 end is out of range.%2 %3").arg(key).arg(start).arg(series.back().msecs));
        return true;
    }
    const auto first = std::lower_bound(series.begin(), series.end(), start, EarlierThan);
    const auto last = std::upper_bound(first, series.end(), end, LaterThan);
    if (!reduce) {
        points.reserve(static_cast<int>(last - first));
        for (auto p = first; p != last; ++p)
            points.append(*p);
        return true;
    }
    points = ReduceToWindowExtremes(series, static_cast<std::size_t>(first - series.begin()),
                                    static_cast<std::size_t>(last - series.begin()));
    LogText(QStringLiteral("RangeMaxMin:tb:%1 count of pt=%2").arg(key).arg(points.size()));
    return true;
}

bool RealtimeDataMgr::SetAlarmFlags(const QString &portName, const AlarmFlags &flags)
{
    if (portName.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(m_mutex);
    m_alarms.insert(portName, flags);
    return true;
}

void RealtimeDataMgr::GetAlarmFlags(QMap<QString, AlarmFlags> &flags)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    flags = m_alarms;
}

void RealtimeDataMgr::RemoveAlarmFlags(const QString &portName)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_alarms.remove(portName);
}

void RealtimeDataMgr::AddMeterSeries(const QString &meterName)
{
    for (Quantity quantity : kCurveQuantities)
        AddSeries(SeriesKey(meterName, quantity));
}

void RealtimeDataMgr::RemoveMeterSeries(const QString &meterName)
{
    for (Quantity quantity : kCurveQuantities)
        RemoveSeries(SeriesKey(meterName, quantity));
}

void RealtimeDataMgr::SetMeterStatus(const QString &portName, const MeterStatus &status)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_status.insert(portName, status);
}

bool RealtimeDataMgr::GetMeterStatus(const QString &portName, MeterStatus &status)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_status.constFind(portName);
    if (it == m_status.constEnd())
        return false;
    status = it.value();
    return true;
}

void RealtimeDataMgr::RemoveMeterStatus(const QString &portName)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_status.remove(portName);
    m_thresholds.remove(portName);
}

void RealtimeDataMgr::SetMeterThresholds(const QString &meterName, const MeterThresholds &thresholds)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_thresholds.insert(meterName, thresholds);
}

bool RealtimeDataMgr::GetMeterThresholds(const QString &meterName, MeterThresholds &thresholds)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_thresholds.constFind(meterName);
    if (it == m_thresholds.cend())
        return false;
    thresholds = it.value();
    return true;
}

QList<TimePoint> ReduceToWindowExtremes(const std::deque<TimePoint> &points, std::size_t first, std::size_t last)
{
    QList<TimePoint> reduced;
    last = std::min(last, points.size());
    if (first >= last)
        return reduced;
    const qint64 t0 = points[first].msecs;
    std::size_t windowStart = first;
    while (windowStart < last) {
        const qint64 window = WindowIndex(t0, points[windowStart].msecs);
        const TimePoint *lowest = &points[windowStart];
        const TimePoint *highest = lowest;
        std::size_t i = windowStart + 1;
        for (; i < last && WindowIndex(t0, points[i].msecs) == window; ++i) {
            const TimePoint &p = points[i];
            if (p.value < lowest->value)
                lowest = &p;
            if (p.value > highest->value)
                highest = &p;
        }
        if (lowest->value == highest->value) {
            reduced.append(points[windowStart]);
        } else if (lowest->msecs < highest->msecs) {
            reduced.append(*lowest);
            reduced.append(*highest);
        } else {
            reduced.append(*highest);
            reduced.append(*lowest);
        }
        windowStart = i;
    }
    return reduced;
}
