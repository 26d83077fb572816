#pragma once

// Frames as tests write them: hex text, a CRC put in the wrong order, and
// the read or clear request of a type code. Protocol only.
#include "protocol/modbusframe.h"
#include "protocol/replyframe.h"
#include "protocol/request.h"

#include <QByteArray>

#include <memory>

inline QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// The frame with its two CRC bytes in the wrong order.
inline QByteArray SwappedCrc(QByteArray frame)
{
    const int n = frame.size();
    const char last = frame.at(n - 1);
    frame[n - 1] = frame.at(n - 2);
    frame[n - 2] = last;
    return frame;
}

// The request of a read or clear type code; null for a write or an unknown code.
inline std::unique_ptr<Request> MakeQuery(int type)
{
    switch (type) {
    case kQueryVoltage: return std::make_unique<QueryVoltageRequest>();
    case kQueryCurrent: return std::make_unique<QueryCurrentRequest>();
    case kQueryPower: return std::make_unique<QueryPowerRequest>();
    case kQueryEnergy: return std::make_unique<QueryEnergyRequest>();
    case kQueryWorkTime: return std::make_unique<QueryWorkTimeRequest>();
    case kQueryPowerFactor: return std::make_unique<QueryPowerFactorRequest>();
    case kQueryTemperament: return std::make_unique<QueryTemperamentRequest>();
    case kQueryFrequency: return std::make_unique<QueryFrequencyRequest>();
    case kQueryWarningThreshold: return std::make_unique<QueryWarningThresholdRequest>();
    case kQueryWarning: return std::make_unique<QueryWarningRequest>();
    case kClearWorkTime: return std::make_unique<ClearWorkTimeRequest>();
    case kClearEnergy: return std::make_unique<ClearEnergyRequest>();
    default: return nullptr;
    }
}
