#pragma once

#include "base/configmgr.h"
#include "data/meterreading.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

// One stored reading of a meter; a value is missing when its read got no
// answer or, for the energy, when the count was held back.
struct ReadingRow {
    qint64 msecs = 0; // ms since the epoch, UTC
    std::optional<double> voltage;
    std::optional<double> current;
    std::optional<double> power;
    std::optional<qint32> energy; // 0.001 kWh
};

// A quantity over one 10-minute slot; count 0: no value in the slot.
struct SlotStats {
    int count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
};

// The readings of one meter over the 10 minutes from msecs (a multiple of
// kTenMinuteMsecs since the epoch), folded.
struct TenMinuteRow {
    qint64 msecs = 0;
    SlotStats voltage;
    SlotStats current;
    SlotStats power;
    std::optional<qint32> energy; // the slot's last accepted count
};

constexpr qint64 kTenMinuteMsecs = 600000;
// The start of the 10-minute slot that msecs falls in.
constexpr qint64 SlotStart(qint64 msecs)
{
    return msecs - msecs % kTenMinuteMsecs;
}
constexpr qint64 kDayMsecs = 24 * 3600 * 1000LL;

// What one polling cycle leaves for meter.db, written by
// EnergyDbMgr::WriteCycle in one transaction. Owned by one thread.
class CycleWrites {
public:
    // A message for the broker's queue, committed with the reading it tells of.
    struct QueuedState {
        QString topic;
        QByteArray payload;
        qint64 created = 0; // ms since the epoch
    };

    void AddReading(const QString &meterName, const ReadingRow &row) { m_readings.append({meterName, row}); }
    void AddMessage(const QueuedState &message) { m_messages.append(message); }
    void SetDayEnergy(const QString &meterName, int day, int energy) { m_dayEnergy.insert({meterName, day}, energy); }
    // The energy of the day not yet written, if any: newer than the file's.
    [[nodiscard]] std::optional<int> PendingDayEnergy(const QString &meterName, int day) const;
    // Adds to the day's energy of one tariff period (data/periodenergy.h).
    void AddPeriodEnergy(const QString &meterName, int day, int period, qint64 energy);
    [[nodiscard]] bool IsEmpty() const
    {
        return m_readings.isEmpty() && m_dayEnergy.isEmpty() && m_periodEnergy.isEmpty() && m_messages.isEmpty();
    }
    void Clear();
    // Drops the readings older than the newest `keep`, and as many of the
    // oldest messages, keeping the day energies (each already the day's
    // latest); the number of readings dropped.
    int DropOldestReadings(int keep);

    [[nodiscard]] const QList<QPair<QString, ReadingRow>> &Readings() const { return m_readings; }
    // (meter, day) -> energy
    [[nodiscard]] const QMap<QPair<QString, int>, int> &DayEnergies() const { return m_dayEnergy; }
    // (meter, day) -> energy to add per period
    [[nodiscard]] const QMap<QPair<QString, int>, QVector<qint64>> &PeriodEnergies() const { return m_periodEnergy; }
    [[nodiscard]] const QList<QueuedState> &Messages() const { return m_messages; }

private:
    QList<QPair<QString, ReadingRow>> m_readings;
    QMap<QPair<QString, int>, int> m_dayEnergy;
    QMap<QPair<QString, int>, QVector<qint64>> m_periodEnergy;
    QList<QueuedState> m_messages;
};

// Makes the broker's message for a reading; set while publishing is on.
using StateMessageMaker = std::function<CycleWrites::QueuedState(const MeterReading &reading)>;
// Set by the publisher (nullptr: publishing off), read by the polling thread.
void SetStateMessageMaker(std::shared_ptr<const StateMessageMaker> maker);
// Unsets the maker if it is still this one.
void ClearStateMessageMaker(const std::shared_ptr<const StateMessageMaker> &maker);
[[nodiscard]] std::shared_ptr<const StateMessageMaker> GetStateMessageMaker();
// With a maker set, the reading's message is added to writes: the cycle's
// transaction then stores the reading and its queued message together.
void QueueStateMessage(const MeterReading &reading, CycleWrites &writes);

// How long the readings are kept: raw, then as 10-minute rows (cfg.conf).
struct ReadingSpans {
    int rawDays = kDefaultKeepRawDays;
    int tenMinuteDays = kDefaultKeepTenMinuteDays;
};
void SetReadingSpans(const ReadingSpans &spans);
[[nodiscard]] ReadingSpans GetReadingSpans();

// Folds the raw readings older than the raw span into 10-minute rows and
// drops the 10-minute rows older than theirs. Idempotent; runs in the
// polling thread, never the GUI's. False on a database failure.
bool MaintainReadings(qint64 nowMsecs);

// A meter's readings between start and end (ms, end excluded): raw when the
// whole range lies within the raw span, else the 10-minute rows.
struct HistoryRange {
    bool folded = false;
    QList<ReadingRow> raw;
    QList<TenMinuteRow> tenMinute;
};
bool ReadHistory(const QString &meterName, qint64 start, qint64 end, qint64 nowMsecs, HistoryRange &range);
// A curve of the range: the raw values, or each 10-minute row's mean (for
// the energy its last count) at the middle of its slot.
QList<TimePoint> CurvePoints(const HistoryRange &range, Quantity quantity);

// The readings from local midnight of first to the end of local day last,
// oldest first: raw ones, and where only 10-minute rows are left (past the
// raw span), one row per slot at its start with the slot's means and last
// energy, so an older range still exports what is kept of it.
bool ReadingsOfDates(const QString &meterName, const QDate &first, const QDate &last, QList<ReadingRow> &rows);
// "time,voltage,current,power,energy": time in local ISO 8601 with its
// offset, energy in kWh; a missing value is an empty field. No line end.
QString ReadingCsvLine(const ReadingRow &row);

// Puts the last day (to nowMsecs) of every meter with stored readings into
// RealtimeDataMgr, in front of any points already there. Runs in the
// background at start-up; returns the number of meters loaded.
int LoadRecentReadings(qint64 nowMsecs);
