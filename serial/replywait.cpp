#include "serial/replywait.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kExceptionLength = 5; // address, function | 0x80, code, CRC
constexpr std::uint8_t kExceptionBit = 0x80;

} // namespace

int BytesBeforeReplyEnds(const ReplyShape &shape, const QByteArray &received)
{
    const int size = received.size();
    for (int from = 0; from < size; ++from) {
        int judged = 0;
        // Foreign bytes begin nothing; a frame whose length is all here has been judged.
        if (MatchReply(shape, received, from, judged) != ReplyMatch::Incomplete)
            continue;
        int length = shape.length;
        if (from + 1 < size && static_cast<std::uint8_t>(received.at(from + 1)) == (shape.function | kExceptionBit))
            length = kExceptionLength;
        return std::max(1, from + length - size);
    }
    // The reply begins after what is here.
    return shape.length;
}

qint64 ReplyClock::PlanUs(int address, int requestBytes, int replyBytes)
{
    auto it = m_meters.find(address);
    if (it == m_meters.end())
        return -1;
    Meter &meter = it->second;
    if (meter.planned >= kPlannedPerMeasure) {
        meter.planned = 0;
        return -1;
    }
    ++meter.planned;
    return WireUs(requestBytes) + meter.turnaroundUs + WireUs(replyBytes);
}

void ReplyClock::Learn(int address, int requestBytes, qint64 firstByteUs)
{
    Meter &meter = m_meters[address];
    // The first byte is in at the end of its own wire time.
    meter.turnaroundUs = std::max<qint64>(0, firstByteUs - WireUs(requestBytes + 1));
}

qint64 ReplyClock::WireUs(int bytes) const
{
    constexpr qint64 kBitsPerByte = 10; // start, 8 data bits, stop
    return (bytes * kBitsPerByte * 1000000 + m_baudRate - 1) / m_baudRate;
}
