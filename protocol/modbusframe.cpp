#include "protocol/modbusframe.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint8_t kFunctionRead = 0x03;
constexpr std::uint8_t kFunctionReadInput = 0x04;
constexpr int kMaxReadCount = 125;
constexpr std::uint8_t kFunctionWrite = 0x10;
constexpr std::size_t kReadFrameLength = 8;
constexpr std::size_t kWriteFrameMaxLength = 13;

constexpr std::uint8_t kRegVoltage = 0x0E;
constexpr std::uint8_t kRegCurrent = 0x0F;
constexpr std::uint8_t kRegPower = 0x11;
constexpr std::uint8_t kRegEnergy = 0x17;
constexpr std::uint8_t kRegWorkTime = 0x19;
constexpr std::uint8_t kRegTemperature = 0x1A;
constexpr std::uint8_t kRegPowerFactor = 0x1D;
constexpr std::uint8_t kRegFrequency = 0x1E;
constexpr std::uint8_t kRegWarning = 0x1F;
constexpr std::uint8_t kRegThresholdBlock = 0x32;
constexpr std::uint8_t kThresholdBlockCount = 10;
constexpr std::uint8_t kRegTemperatureThreshold = 0x32;
constexpr std::uint8_t kRegVoltageThreshold = 0x33;
constexpr std::uint8_t kRegCurrentThreshold = 0x34;
constexpr std::uint8_t kRegPowerThreshold = 0x36;
constexpr std::uint8_t kRegWorkTimeThreshold = 0x38;
constexpr std::uint8_t kRegEnergyThreshold = 0x3A;

constexpr std::uint8_t kClearEnergyFrame[] = {0x02, 0x10, 0x01, 0x54, 0x00, 0x02, 0x04,
                                              0x00, 0x00, 0x00, 0x00, 0xF5, 0xB4};
constexpr std::uint8_t kClearWorkTimeFrame[] = {0x02, 0x10, 0x01, 0x58, 0x00, 0x01,
                                                0x02, 0x00, 0x00, 0xAF, 0x78};

void AppendCrc(std::uint8_t *frame, std::size_t length)
{
    const std::uint16_t crc = ModbusCrc16(frame, length);
    frame[length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<std::uint8_t>(crc >> 8);
}

int BuildRead(std::uint8_t address, std::uint8_t regLow, std::uint8_t regCount, std::uint8_t *out,
              std::size_t capacity)
{
    if (out == nullptr || capacity < kReadFrameLength) {
        return 0;
    }
    return BuildReadFrame(address, regLow, regCount, out);
}

int BuildWrite16(std::uint8_t address, std::uint8_t regLow, std::uint16_t value, std::uint8_t *out,
                 std::size_t capacity)
{
    if (out == nullptr || capacity < kWriteFrameMaxLength) {
        return 0;
    }
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    return BuildWriteFrame(address, regLow, 1, bytes, out);
}

int BuildWrite32(std::uint8_t address, std::uint8_t regLow, std::uint32_t value, std::uint8_t *out,
                 std::size_t capacity)
{
    if (out == nullptr || capacity < kWriteFrameMaxLength) {
        return 0;
    }
    std::uint8_t bytes[4];
    EncodeUint32Registers(value, bytes);
    return BuildWriteFrame(address, regLow, 2, bytes, out);
}

// value * scale truncated toward zero; casting a double outside the int32
// range (or NaN) is undefined, so such values make no frame.
int BuildWriteScaled(std::uint8_t address, std::uint8_t regLow, double value, double scale, std::uint8_t *out,
                     std::size_t capacity)
{
    const double scaled = std::trunc(value * scale);
    if (!(scaled >= std::numeric_limits<std::int32_t>::min() && scaled <= std::numeric_limits<std::int32_t>::max())) {
        return 0;
    }
    const auto raw = static_cast<std::int32_t>(scaled);
    return BuildWrite32(address, regLow, static_cast<std::uint32_t>(raw), out, capacity);
}

int CopyFixedFrame(const std::uint8_t *frame, std::size_t length, std::uint8_t *out, std::size_t capacity)
{
    if (out == nullptr || capacity < length) {
        return 0;
    }
    std::memcpy(out, frame, length);
    return static_cast<int>(length);
}

} // namespace

std::uint16_t ModbusCrc16(const std::uint8_t *bytes, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = crc & 0x0001;
            crc >>= 1;
            if (carry) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

int BuildReadFrame(std::uint8_t address, std::uint8_t regLow, std::uint8_t regCount, std::uint8_t *out)
{
    out[0] = address;
    out[1] = kFunctionRead;
    out[2] = 0x00;
    out[3] = regLow;
    out[4] = 0x00;
    out[5] = regCount;
    AppendCrc(out, 6);
    return static_cast<int>(kReadFrameLength);
}

int BuildWriteFrame(std::uint8_t address, std::uint8_t regLow, std::uint8_t regCount,
                    const std::uint8_t *valueBytes, std::uint8_t *out)
{
    const std::uint8_t byteCount = regCount == 1 ? 2 : 4;
    out[0] = address;
    out[1] = kFunctionWrite;
    out[2] = 0x00;
    out[3] = regLow;
    out[4] = 0x00;
    out[5] = regCount;
    out[6] = byteCount;
    std::memcpy(out + 7, valueBytes, byteCount);
    AppendCrc(out, 7u + byteCount);
    return 9 + byteCount;
}

int BuildReadRegistersFrame(std::uint8_t address, int function, int first, int count, std::uint8_t *out,
                            std::size_t capacity)
{
    if (out == nullptr || capacity < kReadFrameLength)
        return 0;
    if ((function != kFunctionRead && function != kFunctionReadInput) || count < 1 || count > kMaxReadCount ||
        first < 0 || first + count - 1 > 0xFFFF)
        return 0;
    out[0] = address;
    out[1] = static_cast<std::uint8_t>(function);
    out[2] = static_cast<std::uint8_t>(first >> 8);
    out[3] = static_cast<std::uint8_t>(first & 0xFF);
    out[4] = 0x00;
    out[5] = static_cast<std::uint8_t>(count);
    AppendCrc(out, 6);
    return static_cast<int>(kReadFrameLength);
}

int BuildQueryVoltageFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegVoltage, 1, out, capacity);
}

int BuildQueryCurrentFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegCurrent, 2, out, capacity);
}

int BuildQueryPowerFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegPower, 2, out, capacity);
}

int BuildQueryEnergyFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegEnergy, 2, out, capacity);
}

int BuildQueryWarningThresholdFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegThresholdBlock, kThresholdBlockCount, out, capacity);
}

int BuildQueryPowerFactorFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegPowerFactor, 1, out, capacity);
}

int BuildQueryTemperatureFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegTemperature, 1, out, capacity);
}

int BuildQueryWorkTimeFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegWorkTime, 1, out, capacity);
}

int BuildQueryFrequencyFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegFrequency, 1, out, capacity);
}

int BuildQueryWarningFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity)
{
    return BuildRead(address, kRegWarning, 1, out, capacity);
}

int BuildWriteVoltageThresholdFrame(std::uint8_t address, std::uint16_t volts, std::uint8_t *out,
                                    std::size_t capacity)
{
    const std::uint32_t raw = static_cast<std::uint32_t>(volts) * 10u;
    return BuildWriteVoltageThresholdTenthsFrame(address, static_cast<std::uint16_t>(raw & 0xFFFF), out, capacity);
}

int BuildWriteVoltageThresholdTenthsFrame(std::uint8_t address, std::uint16_t tenths, std::uint8_t *out,
                                          std::size_t capacity)
{
    return BuildWrite16(address, kRegVoltageThreshold, tenths, out, capacity);
}

int BuildWriteCurrentThresholdFrame(std::uint8_t address, double amperes, std::uint8_t *out,
                                    std::size_t capacity)
{
    return BuildWriteScaled(address, kRegCurrentThreshold, amperes, 1000.0, out, capacity);
}

int BuildWriteEnergyThresholdFrame(std::uint8_t address, double kwh, std::uint8_t *out, std::size_t capacity)
{
    return BuildWriteScaled(address, kRegEnergyThreshold, kwh, 1000.0, out, capacity);
}

int BuildWritePowerThresholdFrame(std::uint8_t address, double watts, std::uint8_t *out, std::size_t capacity)
{
    return BuildWriteScaled(address, kRegPowerThreshold, watts, 10.0, out, capacity);
}

int BuildWriteTemperatureThresholdFrame(std::uint8_t address, std::uint16_t degrees, std::uint8_t *out,
                                        std::size_t capacity)
{
    return BuildWrite16(address, kRegTemperatureThreshold, degrees, out, capacity);
}

int BuildWriteWorkTimeThresholdFrame(std::uint8_t address, int hours, int minutes, std::uint8_t *out,
                                     std::size_t capacity)
{
    // The meter reads the register as decimal digits HHMM; a negative minute
    // count has no such form.
    if (hours < 0 || minutes < 0 || minutes >= 60) {
        return 0;
    }
    const std::int64_t raw = static_cast<std::int64_t>(hours) * 100 + minutes;
    if (raw > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return BuildWrite32(address, kRegWorkTimeThreshold, static_cast<std::uint32_t>(raw), out, capacity);
}

int BuildClearEnergyFrame(std::uint8_t *out, std::size_t capacity)
{
    return CopyFixedFrame(kClearEnergyFrame, sizeof(kClearEnergyFrame), out, capacity);
}

int BuildClearWorkTimeFrame(std::uint8_t *out, std::size_t capacity)
{
    return CopyFixedFrame(kClearWorkTimeFrame, sizeof(kClearWorkTimeFrame), out, capacity);
}

void EncodeUint32Registers(std::uint32_t value, std::uint8_t *out)
{
    out[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
    out[2] = static_cast<std::uint8_t>((value >> 24) & 0xFF);
    out[3] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
}

std::uint32_t DecodeUint32Registers(const std::uint8_t *bytes)
{
    const std::uint32_t low = (static_cast<std::uint32_t>(bytes[0]) << 8) | bytes[1];
    const std::uint32_t high = (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
    return (high << 16) | low;
}
