#include "protocol/replyframe.h"

#include "protocol/modbusframe.h"

#include <utility>

namespace {

constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kReadInputFunction = 0x04;
constexpr std::uint8_t kWriteFunction = 0x10;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr int kExceptionLength = 5;
constexpr int kWriteReplyLength = 7;
constexpr std::uint8_t kSyncRegister = 0x10;
constexpr std::uint8_t kSyncCount = 3;

std::uint8_t Byte(const QByteArray &bytes, int offset)
{
    return static_cast<std::uint8_t>(bytes.at(offset));
}

bool CrcHolds(const QByteArray &bytes, int from, int length)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData()) + from;
    const std::uint16_t received = static_cast<std::uint16_t>((data[length - 1] << 8) | data[length - 2]);
    return ModbusCrc16(data, static_cast<std::size_t>(length - 2)) == received;
}

} // namespace

bool ReplyShapeOf(const QByteArray &frame, ReplyShape &shape)
{
    if (frame.size() < 8)
        return false;
    const std::uint8_t function = Byte(frame, 1);
    ReplyShape made;
    made.address = Byte(frame, 0);
    made.function = function;
    if (function == kReadFunction || function == kReadInputFunction) {
        const int count = (Byte(frame, 4) << 8) | Byte(frame, 5);
        if (count < 1 || count > 125)
            return false;
        made.length = 5 + 2 * count;
        made.header = frame.left(2);
        made.header.append(static_cast<char>(2 * count));
    } else if (function == kWriteFunction) {
        made.length = kWriteReplyLength;
        made.header = frame.left(4);
        made.header.append('\0');
    } else {
        return false;
    }
    shape = made;
    return true;
}

ReplyMatch MatchReply(const ReplyShape &shape, const QByteArray &bytes, int from, int &frameLength)
{
    const int available = bytes.size() - from;
    if (available <= 0)
        return ReplyMatch::Incomplete;
    if (Byte(bytes, from) != shape.address)
        return ReplyMatch::Foreign;
    if (available < 2)
        return ReplyMatch::Incomplete;
    if (Byte(bytes, from + 1) == (shape.function | kExceptionBit)) {
        if (available < kExceptionLength)
            return ReplyMatch::Incomplete;
        frameLength = kExceptionLength;
        return CrcHolds(bytes, from, kExceptionLength) ? ReplyMatch::Exception : ReplyMatch::Corrupt;
    }
    const int headerBytes = qMin(available, shape.header.size());
    for (int i = 1; i < headerBytes; ++i) {
        if (bytes.at(from + i) != shape.header.at(i))
            return ReplyMatch::Foreign;
    }
    if (available < shape.length)
        return ReplyMatch::Incomplete;
    frameLength = shape.length;
    return CrcHolds(bytes, from, shape.length) ? ReplyMatch::Complete : ReplyMatch::Corrupt;
}

int FindReply(const ReplyShape &shape, const QByteArray &bytes, int &frameLength)
{
    for (int from = 0; from < bytes.size(); ++from) {
        const ReplyMatch match = MatchReply(shape, bytes, from, frameLength);
        if (match == ReplyMatch::Complete || match == ReplyMatch::Exception)
            return from;
    }
    return -1;
}

QByteArray BuildLineSyncFrame(std::uint8_t address)
{
    std::uint8_t frame[8];
    const int length = BuildReadFrame(address, kSyncRegister, kSyncCount, frame);
    return QByteArray(reinterpret_cast<const char *>(frame), length);
}

QByteArray WithRtuCrc(QByteArray body)
{
    const std::uint16_t crc = ModbusCrc16(reinterpret_cast<const std::uint8_t *>(body.constData()),
                                          static_cast<std::size_t>(body.size()));
    body.append(static_cast<char>(crc & 0xFF));
    body.append(static_cast<char>(crc >> 8));
    return body;
}

QByteArray AddressedFrame(QByteArray frame, std::uint8_t address)
{
    if (frame.size() < 4 || Byte(frame, 0) == address)
        return frame;
    frame[0] = static_cast<char>(address);
    frame.chop(2);
    return WithRtuCrc(std::move(frame));
}
