#pragma once

#include "protocol/replyframe.h"

#include <QByteArray>
#include <QtGlobal>

#include <map>

// The bytes still to come before the reply of that shape is whole among
// `received` (at least 1): its own length from the first byte that can begin
// it, or the exception reply's once its function byte says so. The first
// beginning decides, as it does for the exchange, which looks past it only
// once that frame's length is in. Before any function byte has come, the
// reply asked for is the one expected.
int BytesBeforeReplyEnds(const ReplyShape &shape, const QByteArray &received);

// When each meter's reply should be whole, learned from when its replies
// began, so that a serial line can sleep through a reply instead of waking
// at its first byte as well. A meter's turnaround (from the end of the
// request to its reply's first byte) is measured while the line waits for
// the first byte; then the line plans its reads from it, and measures it
// again every so many replies, so that a meter that has become quicker is
// not read later than it need be. A slower one shows itself at once: what
// the planned read finds short is waited for again and measured.
class ReplyClock {
public:
    // Planned reads between two measures of a meter's turnaround.
    static constexpr int kPlannedPerMeasure = 16;

    explicit ReplyClock(int baudRate = 9600) : m_baudRate(baudRate > 0 ? baudRate : 9600) {}

    // Microseconds after a request's write when its reply should be whole,
    // or -1 when the line should wait for its first byte (and measure it).
    [[nodiscard]] qint64 PlanUs(int address, int requestBytes, int replyBytes);
    // The reply of a request to that meter began to come firstByteUs after
    // the write (when its first byte was in) and ended well.
    void Learn(int address, int requestBytes, qint64 firstByteUs);
    // The wire time of that many bytes, 10 bits each.
    [[nodiscard]] qint64 WireUs(int bytes) const;

private:
    struct Meter {
        qint64 turnaroundUs = 0;
        int planned = 0; // since the last measure
    };
    int m_baudRate;
    std::map<int, Meter> m_meters; // only those measured, by address
};
