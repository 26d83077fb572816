#include "protocol/modbustcpframe.h"

#include "protocol/replyframe.h"

#include <utility>

namespace {

constexpr int kHeaderBytes = 6; // transaction, protocol, length; the unit id is counted in length
constexpr int kMaxLength = 254;

} // namespace

QByteArray ModbusTcpAdu(const QByteArray &rtuFrame, std::uint16_t transaction)
{
    const QByteArray unitAndPdu = rtuFrame.left(rtuFrame.size() - 2);
    QByteArray adu;
    adu.append(static_cast<char>(transaction >> 8));
    adu.append(static_cast<char>(transaction & 0xFF));
    adu.append('\0');
    adu.append('\0');
    adu.append(static_cast<char>(unitAndPdu.size() >> 8));
    adu.append(static_cast<char>(unitAndPdu.size() & 0xFF));
    adu.append(unitAndPdu);
    return adu;
}

QByteArray TakeModbusTcpReplies(QByteArray &buffer, std::uint16_t transaction, int &discarded)
{
    QByteArray frames;
    while (buffer.size() > kHeaderBytes) {
        const auto at = [&buffer](int i) { return static_cast<std::uint8_t>(buffer.at(i)); };
        const int length = (at(4) << 8) | at(5);
        if (length < 2 || length > kMaxLength || at(2) != 0 || at(3) != 0) {
            // Not a Modbus TCP stream: nothing in it can be trusted.
            discarded += buffer.size();
            buffer.clear();
            break;
        }
        if (buffer.size() < kHeaderBytes + length)
            break;
        const std::uint16_t received = static_cast<std::uint16_t>((at(0) << 8) | at(1));
        QByteArray frame = buffer.mid(kHeaderBytes, length);
        buffer.remove(0, kHeaderBytes + length);
        if (received != transaction) {
            discarded += kHeaderBytes + length;
            continue;
        }
        frames.append(WithRtuCrc(std::move(frame)));
    }
    return frames;
}
