#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>

// Where a line stands: open, waiting to try its device or gateway again
// after losing it, or closed (never opened, failed to open, or deleted).
enum class LineState { Closed, Open, Retrying };

struct LineStatus {
    LineState state = LineState::Closed;
    // Since when it is in this state, ms since the epoch (0: never opened).
    qint64 sinceMsecs = 0;
    // While retrying: the wait before the next try, ms.
    int retryDelayMs = 0;
    // While retrying: why the line was lost, or why the last try failed.
    QString error;
};

// How one exchange of the bus ended, as the bus monitor shows it.
enum class ExchangeVerdict {
    Ok,
    Timeout,
    CrcError,
    Exception,            // the meter refused: exceptionCode tells why
    WrongAddressOrFunction, // a whole frame with a valid CRC, of another device or function
    LateReply,            // the reply to an exchange that had timed out
    DroppedBytes,         // bytes while no exchange was in flight, neither reply nor late reply
};

// One exchange as it went over the wire; only made while the bus monitor is
// open. The bytes are kept raw and formatted only when shown.
struct ExchangeRecord {
    qint64 msecs = 0; // its end, ms since the epoch
    QString line;
    QString meter; // the meter's name (MeterEndpoint::MeterName)
    int address = 0;
    QByteArray request;
    QByteArray reply;
    int latencyMs = 0;
    ExchangeVerdict verdict = ExchangeVerdict::Ok;
    int exceptionCode = 0;
    int droppedBytes = 0;
};

// Counters of one meter's exchanges, kept whether the monitor is open or not.
struct MeterStatistics {
    qint64 requests = 0;
    qint64 replies = 0; // whole replies, exceptions included
    qint64 timeouts = 0;
    qint64 crcErrors = 0;
    qint64 exceptions = 0;
    qint64 droppedBytes = 0;
    qint64 lateReplies = 0;
    // Latency of the replies, ms; -1 while there is none.
    int latencyMedianMs = -1;
    int latencyP95Ms = -1;
    QString lastError; // as VerdictText() writes it; "" while there was none
    qint64 lastErrorMsecs = 0;
    ExchangeVerdict lastErrorVerdict = ExchangeVerdict::Ok;
    int lastErrorCode = 0; // the exception code of an exception
};

// The counters with a histogram of latencies (1 ms wide, the last bucket
// taking everything longer), from which the median and p95 are read; two
// of them subtract, so that a view can show what happened since it opened.
class ExchangeCounters {
public:
    static constexpr int kLatencyBuckets = 3001;

    void Count(const ExchangeRecord &record, bool isRequest);
    void AddDropped(int bytes) { m_stats.droppedBytes += bytes; }
    [[nodiscard]] MeterStatistics Statistics() const;
    // What was counted since `earlier` was taken of the same counters.
    [[nodiscard]] ExchangeCounters Since(const ExchangeCounters &earlier) const;

private:
    [[nodiscard]] int Percentile(int percent) const;

    MeterStatistics m_stats;
    std::array<std::uint32_t, kLatencyBuckets> m_latency{};
    std::uint32_t m_latencyCount = 0;
};

// The verdict as the monitor writes it: "ok", "timeout", "CRC error",
// "exception n", "wrong address/function", "late reply", "dropped bytes n".
QString VerdictText(const ExchangeRecord &record);
// Bytes as upper-case hex pairs separated by spaces.
QString HexBytes(const QByteArray &bytes);
