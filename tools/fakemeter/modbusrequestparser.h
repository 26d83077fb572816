#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One Modbus RTU request as a meter receives it (functions 0x03, 0x04 and 0x10).
struct ModbusRequest {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t firstRegister = 0;
    std::uint16_t registerCount = 0;
    std::vector<std::uint16_t> values; // the registers written (function 0x10)
    int lineBaud = 0; // the baud rate of the serial line it came on; 0 off a line (TCP, HandleBytes)
};

enum class ParseStatus {
    NeedMore, // the bytes may be the start of a frame: wait for more
    Frame,    // a frame with a good CRC was taken from the front
    Garbage,  // the front bytes are no frame: drop `consumed` bytes and retry
};

struct ParseOutcome {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;
};

// Looks for a request at the front of a byte stream. Pure, total over any input
// (never reads past length), so it can be fed arbitrary bytes. Frames for any
// device address are accepted; the caller decides whether they are its own.
ParseOutcome ParseModbusRequest(const std::uint8_t *bytes, std::size_t length, ModbusRequest &request);
