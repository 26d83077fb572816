#include "serial/busmonitor.h"

#include <iterator>
#include <utility>

BusMonitor *BusMonitor::GetInstance()
{
    static BusMonitor instance;
    return &instance;
}

void BusMonitor::Watch(bool watching)
{
    if (watching) {
        ++m_watchers;
        return;
    }
    if (--m_watchers > 0)
        return;
    // Nobody left to take them.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

void BusMonitor::Add(ExchangeRecord record)
{
    if (!Watching())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(record));
    if (m_records.size() > static_cast<std::size_t>(kMostRecords))
        m_records.pop_front();
}

std::vector<ExchangeRecord> BusMonitor::Take()
{
    std::deque<ExchangeRecord> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken.swap(m_records);
    }
    return std::vector<ExchangeRecord>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}
