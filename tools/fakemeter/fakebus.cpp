#include "fakebus.h"

FakeBus::FakeBus()
    : m_line([this](const ModbusRequest &request) { return Answer(request); }),
      m_tcp([this](const ModbusRequest &request) { return Answer(request); })
{
}

FakeBus::~FakeBus()
{
    m_tcp.Stop();
    m_line.Close();
}

void FakeBus::Attach(FakeMeter &meter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_meters.push_back(&meter);
}

std::vector<FakeMeterDueReply> FakeBus::Answer(const ModbusRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeMeterDueReply> replies;
    for (FakeMeter *meter : m_meters) {
        for (FakeMeterDueReply &reply : meter->Answer(request))
            replies.push_back(std::move(reply));
    }
    return replies;
}
