#pragma once

#include "modbusrequestparser.h"
#include "profiles/meterprofile.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <map>

// Alarm thresholds as the meter holds them (registers 0x0032-0x003B).
struct FakeMeterThresholds {
    int temperature = 80;    // degrees
    double voltage = 250.0;  // V
    double current = 40.0;   // A
    double power = 8800.0;   // W
    int workTimeHhmm = 9959; // hours * 100 + minutes
    double energyKwh = 99999.0;
};

// The registers of the meter: readings, thresholds, the alarm bits they give,
// energy and working time advancing with the time scale. No I/O and no lock:
// its owner serialises every call.
//
// The physical state (with the resolution of the default meter: 0.1 V, 1 mA,
// 0.1 W, 1 Wh, 0.01, 0.1 Hz) is served in the registers of a profile. A read is answered when its first and last
// registers are the profile's (the values', and the thresholds' for a meter
// that has them); unused registers between read as 0. Any other read gets
// exception 02; a read with the other function, exception 01.
class FakeMeterRegisters {
public:
    FakeMeterRegisters();

    // The built-in "default" until set. Thresholds and clears are served only
    // for a profile that has them.
    void SetProfile(const MeterProfile &profile);
    [[nodiscard]] const MeterProfile &Profile() const { return m_profile; }
    // False: a read longer than one value (two registers), the threshold
    // block excepted, gets exception 03, as meters that read no blocks do.
    void SetBlockReads(bool allowed) { m_blockReads = allowed; }

    void SetVoltage(double volts);
    void SetCurrent(double amperes);
    void SetPower(double watts);
    void SetEnergy(std::int32_t count);
    void SetWorkTime(std::uint16_t count);
    void SetTemperature(int degrees);
    void SetPowerFactor(double factor);
    void SetFrequency(double hertz);
    void SetTimeScale(double scale);
    void SetThresholds(const FakeMeterThresholds &thresholds);

    [[nodiscard]] std::int32_t Energy();
    [[nodiscard]] std::uint16_t WorkTime();
    [[nodiscard]] FakeMeterThresholds Thresholds() const;
    [[nodiscard]] std::uint8_t AlarmBits();

    // The reply's PDU (function code onwards, no address or CRC): the data read,
    // the write acknowledged, or an exception. A forced exception leaves the
    // registers as they were, as a meter refusing the request would.
    [[nodiscard]] QByteArray Respond(const ModbusRequest &request, std::uint8_t forcedException,
                                     bool standardWriteEcho);

private:
    void Advance();
    // The profile's registers for the present state.
    [[nodiscard]] std::map<int, std::uint16_t> Image() const;
    [[nodiscard]] bool IsThresholdRegister(int reg) const;
    std::uint8_t ReadError(const ModbusRequest &request, const std::map<int, std::uint16_t> &image) const;
    std::uint8_t WriteRegisters(const ModbusRequest &request);
    std::uint8_t AlarmBitsNow() const;

    std::int32_t m_voltageRaw = 2200;  // 0.1 V
    std::int32_t m_currentRaw = 1000;  // mA
    std::uint32_t m_powerRaw = 2200;   // 0.1 W
    double m_energy = 0;               // counts of 0.001 kWh
    double m_workTime = 0;             // counts (minutes)
    std::uint16_t m_temperature = 25;
    std::uint16_t m_powerFactorRaw = 100; // 0.01
    std::uint16_t m_frequencyRaw = 500;   // 0.1 Hz
    std::uint16_t m_thresholdRegs[10] = {};
    MeterProfile m_profile;
    bool m_blockReads = true;
    double m_timeScale = 0;
    std::chrono::steady_clock::time_point m_lastAdvance;
};
