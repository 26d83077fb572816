// The fake meter's request parser over an arbitrary byte stream: it must stay
// inside the input, always make progress, and only hand out CRC-checked frames.
#include "protocol/modbusframe.h"
#include "tools/fakemeter/modbusrequestparser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> stream(data, data + size);
    std::size_t offset = 0;
    while (offset < stream.size()) {
        ModbusRequest request;
        const std::size_t left = stream.size() - offset;
        const ParseOutcome outcome = ParseModbusRequest(stream.data() + offset, left, request);
        if (outcome.status == ParseStatus::NeedMore)
            break;
        if (outcome.consumed == 0 || outcome.consumed > left)
            std::abort();
        if (outcome.status == ParseStatus::Frame) {
            const std::uint8_t *frame = stream.data() + offset;
            const std::size_t n = outcome.consumed;
            if (n < 4)
                std::abort();
            const std::uint16_t crc = static_cast<std::uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
            if (ModbusCrc16(frame, n - 2) != crc)
                std::abort();
        }
        offset += outcome.consumed;
    }
    return 0;
}
