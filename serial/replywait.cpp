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
