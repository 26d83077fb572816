#include "protocol/request.h"

#include "protocol/modbusframe.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

constexpr std::size_t kScratchSize = 1024;

// Runs a builder into a scratch buffer; the frame replaces `frame` only when
// the builder made one.
template <typename Builder>
bool SerializeWith(QByteArray &frame, Builder build)
{
    std::uint8_t scratch[kScratchSize];
    const int length = build(scratch, kScratchSize);
    if (length <= 0) {
        return false;
    }
    frame = QByteArray(reinterpret_cast<const char *>(scratch), length);
    return true;
}

bool SerializeQuery(QByteArray &frame, int (*build)(std::uint8_t, std::uint8_t *, std::size_t))
{
    return SerializeWith(frame, [build](std::uint8_t *out, std::size_t capacity) {
        return build(kMeterAddress, out, capacity);
    });
}

} // namespace

bool QueryVoltageRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryVoltageFrame);
}

bool QueryCurrentRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryCurrentFrame);
}

bool QueryPowerRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryPowerFrame);
}

bool QueryEnergyRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryEnergyFrame);
}

bool QueryWorkTimeRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryWorkTimeFrame);
}

bool QueryPowerFactorRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryPowerFactorFrame);
}

bool QueryTemperamentRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryTemperatureFrame);
}

bool QueryFrequencyRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryFrequencyFrame);
}

bool QueryWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryWarningThresholdFrame);
}

bool QueryWarningRequest::Serialize(QByteArray &frame) const
{
    return SerializeQuery(frame, BuildQueryWarningFrame);
}

bool ReadRegistersRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildReadRegistersFrame(kMeterAddress, m_function, m_first, m_count, out, capacity);
    });
}

bool ClearWorkTimeRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, BuildClearWorkTimeFrame);
}

bool ClearEnergyRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, BuildClearEnergyFrame);
}

bool WriteVoltageWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildWriteVoltageThresholdTenthsFrame(kMeterAddress, m_tenths, out, capacity);
    });
}

bool WriteTemperatureWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildWriteTemperatureThresholdFrame(kMeterAddress, m_value, out, capacity);
    });
}

bool WriteCurrentWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildWriteCurrentThresholdFrame(kMeterAddress, m_value, out, capacity);
    });
}

bool WriteEnergyWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildWriteEnergyThresholdFrame(kMeterAddress, m_value, out, capacity);
    });
}

bool WritePowerWarningThresholdRequest::Serialize(QByteArray &frame) const
{
    return SerializeWith(frame, [this](std::uint8_t *out, std::size_t capacity) {
        return BuildWritePowerThresholdFrame(kMeterAddress, m_value, out, capacity);
    });
}

bool WriteWorkTimeThresholdRequest::SetValue(double hours)
{
    if (hours <= 0) {
        return false;
    }
    m_value = hours;
    return true;
}

bool WriteWorkTimeThresholdRequest::Serialize(QByteArray &frame) const
{
    // Written as !(> 0) so that a NaN held makes no frame either.
    if (!(m_value > 0)) {
        return false;
    }
    const double wholeHours = std::trunc(m_value);
    // Hours beyond int range cannot be cast; the builder would refuse them anyway.
    if (!(wholeHours <= std::numeric_limits<int>::max())) {
        return false;
    }
    const int hours = static_cast<int>(wholeHours);
    const int minutes = static_cast<int>(std::trunc((m_value - wholeHours) * 60));
    return SerializeWith(frame, [hours, minutes](std::uint8_t *out, std::size_t capacity) {
        return BuildWriteWorkTimeThresholdFrame(kMeterAddress, hours, minutes, out, capacity);
    });
}
