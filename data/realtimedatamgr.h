#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct TimePoint {
    double value = 0;
    qint64 msecs = 0; // ms since 1970-01-01T00:00:00 UTC
};

// The meter's alarm register, bit order.
struct AlarmFlags {
    bool overVoltage = false;
    bool overCurrent = false;
    bool overPower = false;
    bool overEnergy = false;
    bool overTemperature = false;
    bool overWorkTime = false;

    // Bit i of the meter's alarm register, i = 0..5, in the order above.
    static AlarmFlags FromBits(int bits)
    {
        AlarmFlags flags;
        flags.overVoltage = bits & 0x01;
        flags.overCurrent = bits & 0x02;
        flags.overPower = bits & 0x04;
        flags.overEnergy = bits & 0x08;
        flags.overTemperature = bits & 0x10;
        flags.overWorkTime = bits & 0x20;
        return flags;
    }

    [[nodiscard]] bool Any() const
    {
        return overVoltage || overCurrent || overPower || overEnergy || overTemperature || overWorkTime;
    }
    bool operator==(const AlarmFlags &o) const
    {
        return overVoltage == o.overVoltage && overCurrent == o.overCurrent && overPower == o.overPower &&
               overEnergy == o.overEnergy && overTemperature == o.overTemperature && overWorkTime == o.overWorkTime;
    }
};

// What the polling cycle last learnt of a meter besides its curves: whether
// it answered, and the values the live panel shows that have no curve.
struct MeterStatus {
    bool online = false;        // the last cycle got a reply
    qint64 lastReplyMsecs = 0;  // time of the last cycle that got one, 0 never
    std::optional<double> powerFactor;
    std::optional<double> temperature; // degrees Celsius
    std::optional<qint32> workTime;    // the meter's count, minutes
    std::optional<double> frequency;   // Hz
    // The polling cycle's own counts since the meter was opened: requests
    // sent, and those that got no whole reply or were refused.
    quint64 requests = 0;
    quint64 failures = 0;
    // The day energy stored with the last accepted count, and its day number.
    std::optional<int> dayEnergy;
    int dayEnergyDay = 0;
};

// The meter's alarm thresholds as last read from it, in the units shown
// (energy kWh, working time minutes); a value not read is empty.
struct MeterThresholds {
    std::optional<double> voltage;
    std::optional<double> current;
    std::optional<double> power;
    std::optional<double> energy;
    std::optional<double> temperature;
    std::optional<double> workTime;
};

// In-memory curves of every open meter (keys: SeriesKey) and the latest alarm
// flags and status per port. Every operation holds one mutex.
class RealtimeDataMgr {
public:
    static constexpr int kMaxPoints = 20001;
    static constexpr qint64 kReductionWindowMsecs = 600000;

    static RealtimeDataMgr *GetInstance();

    bool AddSeries(const QString &key);
    bool RemoveSeries(const QString &key);
    // Every curve of the meter made when missing; those there keep their points.
    void AddMeterSeries(const QString &meterName);
    void RemoveMeterSeries(const QString &meterName);
    // 0 appended; -1 no such series; -2 series without record; -3 msecs not
    // later than the last accepted point.
    int AppendPoint(const QString &key, double value, qint64 msecs);
    // Stored history, in increasing time order: the points before the
    // series' first go in front of it (the series made when missing), the
    // oldest dropped beyond kMaxPoints. The number put in.
    int MergeHistory(const QString &key, const QList<TimePoint> &points);
    bool GetLatest(const QString &key, double &value, qint64 &msecs);
    bool GetMaxInRange(const QString &key, qint64 start, qint64 end, double &maximum);
    bool GetPoints(const QString &key, qint64 start, qint64 end, bool reduce, QList<TimePoint> &points);
    bool SetAlarmFlags(const QString &portName, const AlarmFlags &flags);
    void GetAlarmFlags(QMap<QString, AlarmFlags> &flags);
    // For a meter that was closed: its last flags are no alarm any more.
    void RemoveAlarmFlags(const QString &portName);
    void SetMeterStatus(const QString &portName, const MeterStatus &status);
    // False, status untouched, for a meter no cycle has reached yet.
    bool GetMeterStatus(const QString &portName, MeterStatus &status);
    // Removes its thresholds too.
    void RemoveMeterStatus(const QString &portName);
    void SetMeterThresholds(const QString &meterName, const MeterThresholds &thresholds);
    // False, thresholds untouched, when none were read since the meter opened.
    bool GetMeterThresholds(const QString &meterName, MeterThresholds &thresholds);

    RealtimeDataMgr(const RealtimeDataMgr &) = delete;
    RealtimeDataMgr &operator=(const RealtimeDataMgr &) = delete;

private:
    RealtimeDataMgr() = default;

    struct Series {
        QString name;
        std::deque<TimePoint> points;
        qint64 lastTime = 0;
    };

    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<Series>> m_series;
    QMap<QString, AlarmFlags> m_alarms;
    QMap<QString, MeterStatus> m_status;
    QMap<QString, MeterThresholds> m_thresholds;
};

// Min/max of each 10-minute window of the run points[first, last), which must
// be in increasing time order. Pure, so the curve views and the tests can use
// it without the store.
QList<TimePoint> ReduceToWindowExtremes(const std::deque<TimePoint> &points, std::size_t first, std::size_t last);
