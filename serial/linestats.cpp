#include "serial/linestats.h"

#include <algorithm>

void ExchangeCounters::Count(const ExchangeRecord &record, bool isRequest)
{
    if (isRequest)
        ++m_stats.requests;
    m_stats.droppedBytes += record.droppedBytes;
    QString error;
    switch (record.verdict) {
    case ExchangeVerdict::Ok:
    case ExchangeVerdict::Exception: {
        ++m_stats.replies;
        const int bucket = std::clamp(record.latencyMs, 0, kLatencyBuckets - 1);
        ++m_latency[static_cast<std::size_t>(bucket)];
        ++m_latencyCount;
        if (record.verdict == ExchangeVerdict::Exception) {
            ++m_stats.exceptions;
            error = VerdictText(record);
        }
        break;
    }
    case ExchangeVerdict::Timeout:
        ++m_stats.timeouts;
        error = VerdictText(record);
        break;
    case ExchangeVerdict::CrcError:
        ++m_stats.crcErrors;
        error = VerdictText(record);
        break;
    case ExchangeVerdict::WrongAddressOrFunction:
        ++m_stats.timeouts;
        error = VerdictText(record);
        break;
    case ExchangeVerdict::LateReply:
        ++m_stats.lateReplies;
        break;
    case ExchangeVerdict::DroppedBytes:
        break;
    }
    if (!error.isEmpty()) {
        m_stats.lastError = error;
        m_stats.lastErrorMsecs = record.msecs;
        m_stats.lastErrorVerdict = record.verdict;
        m_stats.lastErrorCode = record.exceptionCode;
    }
}

int ExchangeCounters::Percentile(int percent) const
{
    if (m_latencyCount == 0)
        return -1;
    // The smallest latency with at least percent % of the replies at or below it.
    const std::uint64_t rank = (static_cast<std::uint64_t>(m_latencyCount) * percent + 99) / 100;
    std::uint64_t seen = 0;
    for (int i = 0; i < kLatencyBuckets; ++i) {
        seen += m_latency[static_cast<std::size_t>(i)];
        if (seen >= std::max<std::uint64_t>(rank, 1))
            return i;
    }
    return kLatencyBuckets - 1;
}

MeterStatistics ExchangeCounters::Statistics() const
{
    MeterStatistics stats = m_stats;
    stats.latencyMedianMs = Percentile(50);
    stats.latencyP95Ms = Percentile(95);
    return stats;
}

ExchangeCounters ExchangeCounters::Since(const ExchangeCounters &earlier) const
{
    ExchangeCounters since = *this;
    since.m_stats.requests -= earlier.m_stats.requests;
    since.m_stats.replies -= earlier.m_stats.replies;
    since.m_stats.timeouts -= earlier.m_stats.timeouts;
    since.m_stats.crcErrors -= earlier.m_stats.crcErrors;
    since.m_stats.exceptions -= earlier.m_stats.exceptions;
    since.m_stats.droppedBytes -= earlier.m_stats.droppedBytes;
    since.m_stats.lateReplies -= earlier.m_stats.lateReplies;
    if (m_stats.lastErrorMsecs == earlier.m_stats.lastErrorMsecs && m_stats.lastError == earlier.m_stats.lastError) {
        since.m_stats.lastError.clear();
        since.m_stats.lastErrorMsecs = 0;
    }
    for (std::size_t i = 0; i < m_latency.size(); ++i)
        since.m_latency[i] -= std::min(since.m_latency[i], earlier.m_latency[i]);
    since.m_latencyCount -= std::min(since.m_latencyCount, earlier.m_latencyCount);
    return since;
}

QString VerdictText(const ExchangeRecord &record)
{
    switch (record.verdict) {
    case ExchangeVerdict::Ok: return QStringLiteral("ok");
    case ExchangeVerdict::Timeout: return QStringLiteral("timeout");
    case ExchangeVerdict::CrcError: return QStringLiteral("CRC error");
    case ExchangeVerdict::Exception: return QStringLiteral("exception %1").arg(record.exceptionCode);
    case ExchangeVerdict::WrongAddressOrFunction: return QStringLiteral("wrong address/function");
    case ExchangeVerdict::LateReply: return QStringLiteral("late reply");
    case ExchangeVerdict::DroppedBytes: return QStringLiteral("dropped bytes %1").arg(record.droppedBytes);
    }
    return QString();
}

QString HexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
