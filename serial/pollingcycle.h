#pragma once

#include "data/alarmlog.h"
#include "data/readinghistory.h"
#include "serial/exchange.h"
#include "serial/pollingstatistics.h"
#include "serial/serialportmgr.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct MeterSamples;

// The polling cycle, living in the polling thread: every open meter gets its
// reads queued on its own line at the same moment, so the lines run side by
// side and a silent meter costs only its own line's time. The results come
// back to this thread, which stores them. Each meter is read by its
// profile's plan of block reads; the default meter first tries its one block
// and keeps to its nine single reads when it refuses it, until reopened.
class PollingCycle : public QObject {
    Q_OBJECT
public:
    explicit PollingCycle(SerialPortMgr *mgr);

    // Queues this cycle's reads on every open meter whose previous cycle is done.
    void Start();
    // Reads the meter soon, outside the cycle: meters opened together are
    // read in one run. Nothing while polling is off.
    void ReadSoon(const QString &meterName);
    // From any thread.
    [[nodiscard]] PollingStatistics Statistics() const;

private:
    struct Run {
        int outstanding = 0;
        qint64 startMsecs = 0;
    };
    enum class PlanKind { TryBlock, Blocks, PerValue };
    struct Plan {
        quint64 opening = 0; // the meter's open this plan is for
        PlanKind kind = PlanKind::Blocks;
        std::vector<ReadBlock> blocks;
    };

    // wholeCycle: the timer's cycle, which ends with PollingCycleFinished even without meters.
    void StartMeters(const QList<SerialPortMgr::Meter> &meters, bool wholeCycle);
    // The meter's plan, made afresh after each open of it.
    Plan &PlanOf(const SerialPortMgr::Meter &meter);
    // The default meter's block refused or unanswered: its nine reads from now on.
    void FallBack(const SerialPortMgr::Meter &meter, std::vector<ExchangeResult> &results,
                  const std::shared_ptr<Run> &run);
    void Store(const SerialPortMgr::Meter &meter, MeterSamples samples);
    void MeterDone(const std::shared_ptr<Run> &run, const QString &name);
    // The readings and day energies stored so far in one transaction, then
    // the readings' folding and pruning when they are due.
    void WriteDown();

    SerialPortMgr *m_mgr;
    CycleWrites m_writes;         // since the last cycle that ended
    qint64 m_nextMaintenance = 0; // ms since the epoch
    QSet<QString> m_busy; // meters whose reads are still on their line
    QHash<QString, Plan> m_plans;
    QSet<QString> m_soon; // meters to read outside the cycle
    AlarmTracker m_alarmLog;
    mutable std::mutex m_statisticsMutex;
    PollingStatistics m_statistics; // guarded by m_statisticsMutex
};
