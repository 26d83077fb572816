// Every type code against arbitrary reply bytes: the decoder must never read
// outside the batch, and what it builds must be a response of the right class.
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/responsedecoder.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 100, 101, 102, 103, 104, 105, 106, 107, 0, -1, 11, 108};

bool MatchesType(int type, const Response *r)
{
    switch (type) {
    case kQueryVoltage: return dynamic_cast<const QueryVoltageResponse *>(r);
    case kQueryCurrent: return dynamic_cast<const QueryCurrentResponse *>(r);
    case kQueryPower: return dynamic_cast<const QueryPowerResponse *>(r);
    case kQueryEnergy: return dynamic_cast<const QueryEnergyResponse *>(r);
    case kQueryWorkTime: return dynamic_cast<const QueryWorkTimeResponse *>(r);
    case kQueryPowerFactor: return dynamic_cast<const QueryPowerFactorResponse *>(r);
    case kQueryTemperament: return dynamic_cast<const QueryTemperamentResponse *>(r);
    case kQueryFrequency: return dynamic_cast<const QueryFrequencyResponse *>(r);
    case kQueryWarningThreshold: return dynamic_cast<const QueryWarningThresholdResponse *>(r);
    case kQueryWarning: return dynamic_cast<const QueryWarningResponse *>(r);
    case kReadRegisters: return dynamic_cast<const RegisterBlockResponse *>(r);
    case kWriteVoltageWarningThreshold: return dynamic_cast<const WriteVoltageWarningThresholdResponse *>(r);
    case kWriteCurrentWarningThreshold: return dynamic_cast<const WriteCurrentWarningThresholdResponse *>(r);
    case kWriteEnergyWarningThreshold: return dynamic_cast<const WriteEnergyWarningThresholdResponse *>(r);
    case kWritePowerWarningThreshold: return dynamic_cast<const WritePowerWarningThresholdResponse *>(r);
    case kWriteTemperatureWarningThreshold: return dynamic_cast<const WriteTemperatureWarningThresholdResponse *>(r);
    case kWriteWorkTimeThreshold: return dynamic_cast<const WriteWorkTimeThresholdResponse *>(r);
    case kClearWorkTime: return dynamic_cast<const ClearWorkTimeResponse *>(r);
    case kClearEnergy: return dynamic_cast<const ClearEnergyResponse *>(r);
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An exact-size copy, so AddressSanitizer sees any read past the batch.
    const QByteArray batch(reinterpret_cast<const char *>(data), static_cast<int>(size));
    for (const int type : kTypes) {
        std::unique_ptr<Response> response(DecodeResponse(type, batch));
        if (!response)
            continue;
        if (!MatchesType(type, response.get()))
            std::abort();
        std::unique_ptr<Response> copy(response->Clone());
        if (!MatchesType(type, copy.get()) || copy->GetTimestamp() != response->GetTimestamp())
            std::abort();
    }
    return 0;
}
