#include "modbusrequestparser.h"

#include "protocol/modbusframe.h"

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInput = 0x04;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::size_t kReadFrameLength = 8;
// Address, function, register, count, byte count: the write header.
constexpr std::size_t kWriteHeaderLength = 7;
// Modbus limit of one write request.
constexpr std::uint16_t kMaxWriteRegisters = 123;

std::uint16_t Word(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool CrcMatches(const std::uint8_t *frame, std::size_t length)
{
    const std::uint16_t crc = ModbusCrc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

ParseOutcome Skip()
{
    return {ParseStatus::Garbage, 1};
}

} // namespace

ParseOutcome ParseModbusRequest(const std::uint8_t *bytes, std::size_t length, ModbusRequest &request)
{
    if (length < 2)
        return {};
    const std::uint8_t function = bytes[1];
    std::size_t frameLength = 0;
    if (function == kReadHolding || function == kReadInput) {
        frameLength = kReadFrameLength;
    } else if (function == kWriteMultiple) {
        if (length < kWriteHeaderLength)
            return {};
        const std::uint16_t count = Word(bytes + 4);
        if (count == 0 || count > kMaxWriteRegisters || bytes[6] != count * 2)
            return Skip();
        frameLength = kWriteHeaderLength + bytes[6] + 2;
    } else {
        return Skip();
    }
    if (length < frameLength)
        return {};
    if (!CrcMatches(bytes, frameLength))
        return Skip();

    ModbusRequest parsed;
    parsed.address = bytes[0];
    parsed.function = function;
    parsed.firstRegister = Word(bytes + 2);
    parsed.registerCount = Word(bytes + 4);
    if (function == kWriteMultiple) {
        for (std::uint16_t i = 0; i < parsed.registerCount; ++i)
            parsed.values.push_back(Word(bytes + kWriteHeaderLength + 2 * i));
    }
    request = std::move(parsed);
    return {ParseStatus::Frame, frameLength};
}
