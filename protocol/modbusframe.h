#pragma once

#include <cstddef>
#include <cstdint>

// Modbus RTU frames of the meter. Builders write into `out` (capacity bytes)
// and give the frame length, or 0 when no frame can be made.

constexpr std::uint8_t kMeterAddress = 2;

std::uint16_t ModbusCrc16(const std::uint8_t *bytes, std::size_t length);

int BuildReadFrame(std::uint8_t address, std::uint8_t regLow, std::uint8_t regCount, std::uint8_t *out);
// valueBytes holds 2 bytes when regCount is 1, otherwise 4.
int BuildWriteFrame(std::uint8_t address, std::uint8_t regLow, std::uint8_t regCount,
                    const std::uint8_t *valueBytes, std::uint8_t *out);

// A read of count (1-125) registers from the 16-bit register first with
// function 3 or 4; 0 for anything else or registers past 65535.
int BuildReadRegistersFrame(std::uint8_t address, int function, int first, int count, std::uint8_t *out,
                            std::size_t capacity);

int BuildQueryVoltageFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryCurrentFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryPowerFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryEnergyFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryWarningThresholdFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryPowerFactorFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryTemperatureFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryWorkTimeFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryFrequencyFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);
int BuildQueryWarningFrame(std::uint8_t address, std::uint8_t *out, std::size_t capacity);

// The register holds tenths of a volt: volts x 10, of which only the low 16
// bits fit; or the register's own count.
int BuildWriteVoltageThresholdFrame(std::uint8_t address, std::uint16_t volts, std::uint8_t *out,
                                    std::size_t capacity);
int BuildWriteVoltageThresholdTenthsFrame(std::uint8_t address, std::uint16_t tenths, std::uint8_t *out,
                                          std::size_t capacity);
int BuildWriteCurrentThresholdFrame(std::uint8_t address, double amperes, std::uint8_t *out,
                                    std::size_t capacity);
int BuildWriteEnergyThresholdFrame(std::uint8_t address, double kwh, std::uint8_t *out, std::size_t capacity);
int BuildWritePowerThresholdFrame(std::uint8_t address, double watts, std::uint8_t *out, std::size_t capacity);
int BuildWriteTemperatureThresholdFrame(std::uint8_t address, std::uint16_t degrees, std::uint8_t *out,
                                        std::size_t capacity);
// Gives 0 when hours is negative, minutes is negative or 60 or more, or
// hours*100+minutes does not fit a signed 32-bit integer.
// The real-valued builders (current, energy, power) give 0 when the scaled
// value truncated toward zero is NaN or does not fit a signed 32-bit integer.
int BuildWriteWorkTimeThresholdFrame(std::uint8_t address, int hours, int minutes, std::uint8_t *out,
                                     std::size_t capacity);

// Fixed frames of the two clear commands (13 and 11 bytes).
int BuildClearEnergyFrame(std::uint8_t *out, std::size_t capacity);
int BuildClearWorkTimeFrame(std::uint8_t *out, std::size_t capacity);

// The four data bytes of a 32-bit value, low register first, each register
// high byte first: bits 8-15, 0-7, 24-31, 16-23.
void EncodeUint32Registers(std::uint32_t value, std::uint8_t *out);
// Inverse of EncodeUint32Registers, from four reply bytes.
std::uint32_t DecodeUint32Registers(const std::uint8_t *bytes);
