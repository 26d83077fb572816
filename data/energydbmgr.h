#pragma once

#include "data/daynumber.h"
#include "data/readinghistory.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

struct sqlite3;
struct AlarmFilter;
struct AlarmRecord;
struct TariffPlan;
struct ReadingRow;
struct TenMinuteRow;

// Why meter.db could not be opened; None when it was.
enum class DbProblem {
    None,
    NotAFile,     // a folder or another non-file at the path
    NotADatabase, // a file of another kind
    Truncated,    // shorter than its own header says
    Damaged,      // SQLite finds it malformed
    ReadOnly,     // the user may not write it
    Locked,       // another program holds a lock on it; may pass
    CannotOpen,   // SQLite cannot open it at all
    CannotCreate, // its tables cannot be made
};

struct DbOpenFailure {
    DbProblem problem = DbProblem::None;
    QString detail; // SQLite's own message, when it gave one
};

// The problem in a log's words (English).
QString DbProblemLogText(const DbOpenFailure &failure);

// Energy consumed per meter (serial port name) and local day, in meter.db.
// One connection in SQLite's serialised mode writes and serves the other
// threads; the application's own thread reads through a second one, over a
// write-ahead log, so a write held across its commit never holds the window
// up. Every statement is prepared with bound parameters.
class EnergyDbMgr {
public:
    static EnergyDbMgr *GetInstance();

    // 0 opened; -1 already open; -2 no path; -3 open failed; -4 creating the
    // tables or index failed; -5 locked by another connection. On failure the
    // file is left as it was, nothing stays open, and failure (when given)
    // says why, so the caller may tell the user or try again.
    int Open(const QByteArray &utf8Path, DbOpenFailure *failure = nullptr);
    // Closes the connection so a later Open may start again. The program
    // never calls it; only safe while no other thread uses the database.
    void Close();

    // Appends (energy, day) pairs of every row of the meter.
    bool GetDayRecords(const QString &meterName, QList<QPair<int, int>> &records);
    bool GetDayEnergy(const QString &meterName, int day, int &energy);
    bool UpsertDayEnergy(const QString &meterName, int energy, int day);
    bool SumMonthEnergy(const QString &meterName, const QString &month, qint64 &sum);
    // The sum of each month ("YYYY-M" or "YYYY-MM") in one query: sums is
    // replaced by one entry per month, in order. Any bad month fails it all.
    bool SumMonthsEnergy(const QString &meterName, const QStringList &months, QList<qint64> &sums);
    bool DeleteDayRecords(const QString &meterName);
    bool DeleteMonthRecords(const QString &meterName);

    // Messages to an MQTT broker not yet acknowledged, oldest first, in a table
    // of their own (data/mqttqueue.cpp). Only the publisher's thread uses them.
    struct QueuedMessage {
        qint64 id = 0;
        QString topic;
        QByteArray payload;
        qint64 created = 0; // ms since the epoch
    };
    // Makes the table when missing (Open makes it too, so a cycle's write
    // finds it); count is the number of messages in it.
    bool OpenMqttQueue(qint64 &count);
    bool CountMqtt(qint64 &count);
    // The new message's id, increasing; -1 on failure.
    qint64 EnqueueMqtt(const QString &topic, const QByteArray &payload, qint64 created);
    // Up to limit messages with an id above afterId, in id order (replaced).
    bool NextMqtt(qint64 afterId, int limit, QList<QueuedMessage> &messages);
    // Removes the messages in one transaction, ids not there ignored; the
    // number removed, -1 on failure.
    qint64 RemoveMqtt(const QList<qint64> &ids);
    // Removes the messages created before createdBefore, then the oldest beyond
    // maxCount; the number removed, -1 on failure.
    qint64 TrimMqtt(qint64 createdBefore, qint64 maxCount);

    // Readings in tables of their own (data/readings.cpp): raw, and folded to
    // 10-minute rows; times in ms since the epoch, ranges [start, end).
    // The cycle's readings and day energies in one transaction: all or none.
    bool WriteCycle(const CycleWrites &writes);
    // Replaces rows, oldest first. Read in slices of a thousand rows, the
    // connection let go between them, so a long range holds no other thread up.
    bool GetReadings(const QString &meterName, qint64 start, qint64 end, QList<ReadingRow> &rows);
    bool GetTenMinuteRows(const QString &meterName, qint64 start, qint64 end, QList<TenMinuteRow> &rows);
    // The raw readings of [start, end) and the 10-minute rows of
    // [tenMinuteStart, end), read under one hold of the connection: a fold
    // cannot move readings from the one to the other between the two reads.
    bool GetReadingsAndTenMinuteRows(const QString &meterName, qint64 start, qint64 tenMinuteStart, qint64 end,
                                     QList<ReadingRow> &raw, QList<TenMinuteRow> &tenMinute);
    // The meters with a raw reading at or after since, in name order (replaced).
    bool GetMetersWithReadings(qint64 since, QStringList &meters);
    // Every meter with raw or folded readings (replaced).
    bool GetStoredMeters(QStringList &meters);
    // Folds the meter's raw readings before `before` (rounded down to a
    // 10-minute slot) into its 10-minute rows, merged with any row already
    // there, and removes them, in one transaction; -1 on failure, else the
    // number of raw readings folded.
    qint64 FoldReadings(const QString &meterName, qint64 before);
    // Removes the meter's 10-minute rows of slots starting before `before`;
    // the number removed, -1 on failure.
    qint64 PruneTenMinuteRows(const QString &meterName, qint64 before);
    // Every reading of the meter, raw and folded.
    bool DeleteReadings(const QString &meterName);

    // The alarm log (data/alarmlog.cpp); kinds by their alarm register bit.
    // The new row's id, -1 on failure.
    qint64 RaiseAlarm(const QString &meter, int kind, qint64 msecs, std::optional<double> value);
    bool ClearAlarm(qint64 id, qint64 msecs);
    // The meter's open row of that kind, unless acknowledged already.
    bool AcknowledgeAlarm(const QString &meter, int kind, qint64 msecs);
    bool SetAlarmThreshold(const QString &meter, int kind, double threshold);
    // The meter's rows not cleared, oldest first (replaced).
    bool GetOpenAlarms(const QString &meter, QList<AlarmRecord> &records);
    // Newest first (replaced).
    bool GetAlarmRecords(const AlarmFilter &filter, QList<AlarmRecord> &records);

    // Each day's energy per tariff period (data/periodenergy.cpp).
    struct PeriodEnergyRow {
        int day = 0;
        int period = 0;
        qint64 energy = 0;
    };
    // Replaces rows, by day and period.
    bool GetPeriodEnergies(const QString &meterName, int firstDay, int lastDay, QList<PeriodEnergyRow> &rows);
    // Splits the stored days of [firstDay, lastDay] anew from the readings, in
    // one hold of the connection and one transaction; a non-null key is then
    // stored as the plan's times the meter's periods follow.
    bool SplitPeriodDays(const QString &meterName, int firstDay, int lastDay, const TariffPlan &plan,
                         const QString &key);
    // The stored key, the meter's first and last day, and the days whose
    // periods do not add up to their energy; periods of days without energy are dropped.
    bool GetPeriodSplitState(const QString &meterName, QString &key, int &firstDay, int &lastDay,
                             QList<int> &unsplitDays);
    // The meter's day energies of [firstDay, lastDay], day -> energy (replaced).
    bool GetDayEnergies(const QString &meterName, int firstDay, int lastDay, QMap<int, qint64> &energies);
    // Every meter with a day's energy (replaced).
    bool GetDayMeters(QStringList &meters);

    static int CurrentDayNumber() { return ::CurrentDayNumber(); }
    static int DayNumberOfMsecs(qint64 msecs) { return ::DayNumberOfMsecs(msecs); }
    static bool MonthDayRange(const QString &month, int &firstDay, int &lastDay)
    {
        return ::MonthDayRange(month, firstDay, lastDay);
    }

    EnergyDbMgr(const EnergyDbMgr &) = delete;
    EnergyDbMgr &operator=(const EnergyDbMgr &) = delete;

private:
    EnergyDbMgr() = default;
    static bool CreateReadingTables(sqlite3 *db);
    static bool CreateAlarmTable(sqlite3 *db);
    static bool CreateMqttQueue(sqlite3 *db);
    // Appends the messages to the queue, inside the caller's transaction.
    static bool InsertMqttRows(sqlite3 *db, const QList<CycleWrites::QueuedState> &messages);
    static bool CreatePeriodTables(sqlite3 *db);
    static bool WritePeriodEnergies(sqlite3 *db, const CycleWrites &writes);
    // The reads on a given connection, for the public reads and for writes
    // that read first under their own hold of the shared connection.
    static bool ReadDayEnergies(sqlite3 *db, const QString &meterName, int firstDay, int lastDay,
                                QMap<int, qint64> &energies);
    // On the shared connection, lets other threads waiting for it go between slices.
    bool ReadReadings(sqlite3 *db, const QString &meterName, qint64 start, qint64 end, QList<ReadingRow> &rows) const;
    static bool ReadTenMinuteRows(sqlite3 *db, const QString &meterName, qint64 start, qint64 end,
                                  QList<TenMinuteRow> &rows);
    bool ReadReadingsAndTenMinuteRows(sqlite3 *db, const QString &meterName, qint64 start, qint64 tenMinuteStart,
                                      qint64 end, QList<ReadingRow> &raw, QList<TenMinuteRow> &tenMinute) const;
    // The window's connection on the application's thread when there is one,
    // else the shared one.
    sqlite3 *ReadConnection() const;

    std::atomic<sqlite3 *> m_db{nullptr};
    // Read-only, used by the application's thread alone; null without a write-ahead log.
    std::atomic<sqlite3 *> m_windowDb{nullptr};
};
