#pragma once

#include "data/alarmlog.h"
#include "data/readinghistory.h"
#include "serial/exchange.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class SerialPortMgr;

// What the polling cycles have done since the start: cycles that polled at
// least one meter, and how long they took (first read queued to last reply).
struct PollingStatistics {
    quint64 cycles = 0;
    qint64 lastDurationMs = 0;
    qint64 totalDurationMs = 0;
    bool inFlight = false; // a cycle's reads are still on their lines
};

// The polling cycle, living in the polling thread: every open meter gets its
// reads queued on its own line at the same moment, so the lines run side by
// side and a silent meter costs only its own line's time. The results come
// back to this thread, which stores them.
class PollingCycle : public QObject {
    Q_OBJECT
public:
    explicit PollingCycle(SerialPortMgr *mgr);

    // Queues this cycle's reads on every open meter whose previous cycle is done.
    void Start();
    // From any thread.
    [[nodiscard]] PollingStatistics Statistics() const;

private:
    struct Run {
        int outstanding = 0;
        qint64 startMsecs = 0;
    };

    void Store(const QString &name, const QString &alias, std::vector<ExchangeResult> results);
    void MeterDone(const std::shared_ptr<Run> &run, const QString &name);
    // The readings and day energies stored so far in one transaction, then
    // the readings' folding and pruning when they are due.
    void WriteDown();

    SerialPortMgr *m_mgr;
    CycleWrites m_writes;         // since the last cycle that ended
    qint64 m_nextMaintenance = 0; // ms since the epoch
    QSet<QString> m_busy; // meters whose reads are still on their line
    AlarmTracker m_alarmLog;
    mutable std::mutex m_statisticsMutex;
    PollingStatistics m_statistics; // guarded by m_statisticsMutex
};
