#pragma once

#include "serial/linestats.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

// The hand-over between the port threads and the bus monitor window. While
// no window watches, the lines make no record at all (they keep only their
// counters); while one does, each exchange's record is put here, the oldest
// going past kMostRecords, and the window takes them in batches. The lock is
// held only to put or take, never across I/O.
class BusMonitor {
public:
    static constexpr int kMostRecords = 10000;

    static BusMonitor *GetInstance();

    // A window starts or stops watching; records are made while any watches.
    void Watch(bool watching);
    [[nodiscard]] bool Watching() const { return m_watchers.load(std::memory_order_relaxed) > 0; }

    // From a port thread.
    void Add(ExchangeRecord record);
    // Everything put since the last take, oldest first.
    [[nodiscard]] std::vector<ExchangeRecord> Take();

    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

private:
    BusMonitor() = default;

    std::atomic<int> m_watchers{0};
    std::mutex m_mutex;
    std::deque<ExchangeRecord> m_records; // guarded by m_mutex
};
