#include "fakemeterregisters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInput = 0x04;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kThresholdFirst = 0x0032;
constexpr int kThresholdCount = 10;
constexpr std::uint16_t kClearEnergyRegister = 0x0154;
constexpr std::uint16_t kClearWorkTimeRegister = 0x0158;

void AppendWord(QByteArray &frame, std::uint16_t word)
{
    frame.append(static_cast<char>(word >> 8));
    frame.append(static_cast<char>(word & 0xFF));
}

std::uint16_t Low(std::uint32_t v)
{
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

std::uint16_t High(std::uint32_t v)
{
    return static_cast<std::uint16_t>(v >> 16);
}

std::uint32_t Combine(std::uint16_t low, std::uint16_t high)
{
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

std::int32_t Scaled(double value, double factor)
{
    return static_cast<std::int32_t>(std::lround(value * factor));
}

} // namespace

FakeMeterRegisters::FakeMeterRegisters()
    : m_profile(ProfileRegistry::GetInstance()->Find(kDefaultProfileId).value_or(MeterProfile())),
      m_lastAdvance(std::chrono::steady_clock::now())
{
    SetThresholds(FakeMeterThresholds());
}

void FakeMeterRegisters::SetProfile(const MeterProfile &profile)
{
    m_profile = profile;
}

QByteArray FakeMeterRegisters::Respond(const ModbusRequest &request, std::uint8_t forcedException,
                                       bool standardWriteEcho)
{
    QByteArray pdu;
    std::uint8_t error = forcedException;
    if (error) {
        // Nothing is read or written.
    } else if (request.function == kReadHolding || request.function == kReadInput) {
        Advance();
        const std::map<int, std::uint16_t> image = Image();
        error = ReadError(request, image);
        if (!error) {
            QByteArray data;
            for (int i = 0; i < request.registerCount; ++i) {
                const auto it = image.find(request.firstRegister + i);
                AppendWord(data, it == image.end() ? 0 : it->second);
            }
            pdu.append(static_cast<char>(request.function));
            pdu.append(static_cast<char>(data.size()));
            pdu.append(data);
        }
    } else {
        error = WriteRegisters(request);
        if (!error) {
            pdu.append(static_cast<char>(kWriteMultiple));
            AppendWord(pdu, request.firstRegister);
            // The meter's own acknowledgement ends in one zero byte where the
            // standard one repeats the register count.
            if (standardWriteEcho)
                AppendWord(pdu, request.registerCount);
            else
                pdu.append('\0');
        }
    }
    if (error) {
        pdu.append(static_cast<char>(request.function | 0x80));
        pdu.append(static_cast<char>(error));
    }
    return pdu;
}

void FakeMeterRegisters::Advance()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastAdvance).count() * m_timeScale;
    m_lastAdvance = now;
    if (seconds <= 0)
        return;
    // One count is 0.001 kWh = 1 Wh; power is in 0.1 W.
    m_energy += m_powerRaw / 10.0 * seconds / 3600.0;
    m_workTime = std::fmod(m_workTime + seconds / 60.0, 65536.0);
    if (m_energy > 2147483647.0)
        m_energy = 0;
}

std::map<int, std::uint16_t> FakeMeterRegisters::Image() const
{
    // The decoded value of each quantity, from the state's raw counts.
    const double decoded[kProfileQuantityCount] = {
        m_voltageRaw / 10.0,
        m_currentRaw / 1000.0,
        m_powerRaw / 10.0,
        static_cast<double>(static_cast<std::int32_t>(m_energy)), // Wh
        m_powerFactorRaw / 100.0,
        m_frequencyRaw / 10.0,
        static_cast<double>(m_temperature),
        static_cast<double>(static_cast<std::uint16_t>(m_workTime)),
        static_cast<double>(AlarmBitsNow()),
    };
    std::map<int, std::uint16_t> image;
    for (int q = 0; q < kProfileQuantityCount; ++q) {
        const auto &value = m_profile.values[static_cast<std::size_t>(q)];
        if (!value)
            continue;
        double shown = decoded[q];
        if (static_cast<ProfileQuantity>(q) == ProfileQuantity::Energy)
            shown /= value->countsPerUnit; // counts are Wh; a kWh meter shows them in thousands
        std::uint16_t words[2] = {0, 0};
        EncodeProfileValue(*value, shown, words);
        for (int i = 0; i < RegisterCount(value->type); ++i)
            image[value->reg + i] = words[i];
    }
    if (m_profile.hasThresholds) {
        for (int i = 0; i < kThresholdCount; ++i)
            image[kThresholdFirst + i] = m_thresholdRegs[i];
    }
    return image;
}

bool FakeMeterRegisters::IsThresholdRegister(int reg) const
{
    return m_profile.hasThresholds && reg >= kThresholdFirst && reg < kThresholdFirst + kThresholdCount;
}

std::uint8_t FakeMeterRegisters::ReadError(const ModbusRequest &request,
                                           const std::map<int, std::uint16_t> &image) const
{
    if (request.function != m_profile.function)
        return kIllegalFunction;
    const int first = request.firstRegister;
    const int count = request.registerCount;
    if (count == 0 || count > kMaxReadRegisters)
        return kIllegalDataValue;
    const int last = first + count - 1;
    if (last > 0xFFFF || image.count(first) == 0 || image.count(last) == 0)
        return kIllegalDataAddress;
    const bool thresholdBlock = IsThresholdRegister(first) && IsThresholdRegister(last);
    if (!m_blockReads && count > 2 && !thresholdBlock)
        return kIllegalDataValue;
    return 0;
}

std::uint8_t FakeMeterRegisters::WriteRegisters(const ModbusRequest &request)
{
    const int first = request.firstRegister;
    const int count = request.registerCount;
    if (m_profile.hasClears && first == kClearEnergyRegister && count == 2) {
        Advance();
        m_energy = 0;
        return 0;
    }
    if (m_profile.hasClears && first == kClearWorkTimeRegister && count == 1) {
        Advance();
        m_workTime = 0;
        return 0;
    }
    if (!m_profile.hasThresholds || first < kThresholdFirst || first + count > kThresholdFirst + kThresholdCount)
        return kIllegalDataAddress;
    for (int i = 0; i < count; ++i)
        m_thresholdRegs[first - kThresholdFirst + i] = request.values[static_cast<std::size_t>(i)];
    return 0;
}

std::uint8_t FakeMeterRegisters::AlarmBitsNow() const
{
    const std::uint16_t *t = m_thresholdRegs;
    const auto currentThreshold = static_cast<std::int64_t>(Combine(t[2], t[3]));
    const std::uint32_t hhmm = Combine(t[6], t[7]);
    const double workTimeThreshold = (hhmm / 100) * 60.0 + hhmm % 100;
    std::uint8_t bits = 0;
    if (m_voltageRaw > t[1])
        bits |= 0x01;
    if (std::abs(static_cast<std::int64_t>(m_currentRaw)) > currentThreshold)
        bits |= 0x02;
    if (m_powerRaw > Combine(t[4], t[5]))
        bits |= 0x04;
    if (std::floor(m_energy) > Combine(t[8], t[9]))
        bits |= 0x08;
    if (m_temperature > t[0])
        bits |= 0x10;
    if (std::floor(m_workTime) > workTimeThreshold)
        bits |= 0x20;
    return bits;
}

void FakeMeterRegisters::SetVoltage(double volts)
{
    m_voltageRaw = std::clamp(Scaled(volts, 10), 0, 0xFFFF);
}

void FakeMeterRegisters::SetCurrent(double amperes)
{
    m_currentRaw = Scaled(amperes, 1000);
}

void FakeMeterRegisters::SetPower(double watts)
{
    Advance(); // the energy so far was drawn at the old power
    m_powerRaw = static_cast<std::uint32_t>(std::max(0, Scaled(watts, 10)));
}

void FakeMeterRegisters::SetEnergy(std::int32_t count)
{
    Advance();
    m_energy = count;
}

void FakeMeterRegisters::SetWorkTime(std::uint16_t count)
{
    Advance();
    m_workTime = count;
}

void FakeMeterRegisters::SetTemperature(int degrees)
{
    m_temperature = static_cast<std::uint16_t>(std::clamp(degrees, 0, 0xFFFF));
}

void FakeMeterRegisters::SetPowerFactor(double factor)
{
    m_powerFactorRaw = static_cast<std::uint16_t>(std::clamp(Scaled(factor, 100), 0, 0xFFFF));
}

void FakeMeterRegisters::SetFrequency(double hertz)
{
    m_frequencyRaw = static_cast<std::uint16_t>(std::clamp(Scaled(hertz, 10), 0, 0xFFFF));
}

void FakeMeterRegisters::SetTimeScale(double scale)
{
    Advance();
    m_timeScale = std::max(0.0, scale);
}

void FakeMeterRegisters::SetThresholds(const FakeMeterThresholds &thresholds)
{
    std::uint16_t *t = m_thresholdRegs;
    const auto current = static_cast<std::uint32_t>(Scaled(thresholds.current, 1000));
    const auto power = static_cast<std::uint32_t>(Scaled(thresholds.power, 10));
    const auto workTime = static_cast<std::uint32_t>(thresholds.workTimeHhmm);
    const auto energy = static_cast<std::uint32_t>(Scaled(thresholds.energyKwh, 1000));
    t[0] = static_cast<std::uint16_t>(thresholds.temperature);
    t[1] = static_cast<std::uint16_t>(Scaled(thresholds.voltage, 10));
    t[2] = Low(current);
    t[3] = High(current);
    t[4] = Low(power);
    t[5] = High(power);
    t[6] = Low(workTime);
    t[7] = High(workTime);
    t[8] = Low(energy);
    t[9] = High(energy);
}

std::int32_t FakeMeterRegisters::Energy()
{
    Advance();
    return static_cast<std::int32_t>(m_energy);
}

std::uint16_t FakeMeterRegisters::WorkTime()
{
    Advance();
    return static_cast<std::uint16_t>(m_workTime);
}

FakeMeterThresholds FakeMeterRegisters::Thresholds() const
{
    const std::uint16_t *t = m_thresholdRegs;
    FakeMeterThresholds result;
    result.temperature = t[0];
    result.voltage = t[1] / 10.0;
    result.current = Combine(t[2], t[3]) / 1000.0;
    result.power = Combine(t[4], t[5]) / 10.0;
    result.workTimeHhmm = static_cast<int>(Combine(t[6], t[7]));
    result.energyKwh = Combine(t[8], t[9]) / 1000.0;
    return result;
}

std::uint8_t FakeMeterRegisters::AlarmBits()
{
    Advance();
    return AlarmBitsNow();
}
