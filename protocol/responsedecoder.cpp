#include "protocol/responsedecoder.h"

#include "protocol/modbusframe.h"
#include "protocol/request.h"
#include "protocol/response.h"

#include <QDateTime>

#include <atomic>
#include <cstdint>
#include <utility>

namespace {

std::atomic<ResponseClock> g_responseClock{nullptr};

constexpr int kOneRegisterReplyLength = 7;
constexpr int kTwoRegisterReplyLength = 9;
constexpr int kThresholdBlockReplyLength = 25;
constexpr int kWriteReplyLength = 7;
constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kReadInputFunction = 0x04;
constexpr std::uint8_t kWriteFunction = 0x10;

class ReplyBytes {
public:
    explicit ReplyBytes(const QByteArray &bytes)
        : m_data(reinterpret_cast<const std::uint8_t *>(bytes.constData())), m_length(bytes.size())
    {
    }

    [[nodiscard]] int Length() const { return m_length; }
    [[nodiscard]] std::uint8_t At(int offset) const { return m_data[offset]; }
    [[nodiscard]] std::uint16_t Word(int offset) const
    {
        return static_cast<std::uint16_t>((m_data[offset] << 8) | m_data[offset + 1]);
    }
    [[nodiscard]] std::uint32_t Unsigned32(int offset) const { return DecodeUint32Registers(m_data + offset); }
    [[nodiscard]] std::int32_t Signed32(int offset) const { return static_cast<std::int32_t>(Unsigned32(offset)); }

    // CRC of all bytes but the last two against the last two, low byte first.
    [[nodiscard]] bool CrcMatches() const
    {
        if (m_length < 2) {
            return false;
        }
        const std::uint16_t received =
            static_cast<std::uint16_t>((m_data[m_length - 1] << 8) | m_data[m_length - 2]);
        return ModbusCrc16(m_data, static_cast<std::size_t>(m_length - 2)) == received;
    }

    // A read reply of that length: function 0x03, the byte count of its
    // registers and a valid CRC.
    [[nodiscard]] bool IsRead(int length) const
    {
        return m_length == length && m_data[1] == kReadFunction && m_data[2] == length - 5 && CrcMatches();
    }

    // A read reply of either read function carrying whole registers.
    [[nodiscard]] bool IsRegisterBlock() const
    {
        return m_length >= kOneRegisterReplyLength && (m_data[1] == kReadFunction || m_data[1] == kReadInputFunction) &&
               m_data[2] == m_length - 5 && m_data[2] % 2 == 0 && CrcMatches();
    }

    // The meter's write reply: 7 bytes, the register written, 0x00 and a
    // valid CRC (for address 2 the CRC pair is fixed per register).
    [[nodiscard]] bool IsWriteReply(std::uint16_t reg) const
    {
        return m_length == kWriteReplyLength && m_data[1] == kWriteFunction && Word(2) == reg && m_data[4] == 0 &&
               CrcMatches();
    }

private:
    const std::uint8_t *m_data;
    int m_length;
};

std::unique_ptr<Response> DecodeThresholdBlock(const ReplyBytes &reply)
{
    auto response = std::make_unique<QueryWarningThresholdResponse>();
    response->SetTemperature(reply.Word(3));
    response->SetVoltage(reply.Word(5) / 10.0);
    response->SetCurrent(reply.Unsigned32(7) / 1000.0);
    response->SetPower(reply.Unsigned32(11) / 10.0);
    // Stored as decimal HHMM.
    const std::uint32_t workTime = reply.Unsigned32(15);
    response->SetWorkTimeMinutes(static_cast<qint32>((workTime / 100) * 60 + workTime % 100));
    response->SetEnergy(reply.Unsigned32(19) / 1000.0);
    return response;
}

std::unique_ptr<Response> DecodeRegisterBlock(const ReplyBytes &reply)
{
    QVector<quint16> words(reply.At(2) / 2);
    for (int i = 0; i < words.size(); ++i)
        words[i] = reply.Word(3 + 2 * i);
    return std::make_unique<RegisterBlockResponse>(reply.At(1), std::move(words));
}

std::unique_ptr<Response> DecodeWarning(const ReplyBytes &reply)
{
    auto response = std::make_unique<QueryWarningResponse>();
    response->SetBits(reply.At(4));
    return response;
}

template <typename R, typename... Args>
std::unique_ptr<Response> Make(Args... args)
{
    return std::make_unique<R>(args...);
}

std::unique_ptr<Response> Decode(int type, const ReplyBytes &reply)
{
    switch (type) {
    case kQueryVoltage:
        return reply.IsRead(kOneRegisterReplyLength) ? Make<QueryVoltageResponse>(reply.Word(3) / 10.0) : nullptr;
    case kQueryCurrent:
        return reply.IsRead(kTwoRegisterReplyLength) ? Make<QueryCurrentResponse>(reply.Signed32(3) / 1000.0)
                                                     : nullptr;
    case kQueryPower:
        return reply.IsRead(kTwoRegisterReplyLength) ? Make<QueryPowerResponse>(reply.Unsigned32(3) / 10.0) : nullptr;
    case kQueryEnergy:
        return reply.IsRead(kTwoRegisterReplyLength) ? Make<QueryEnergyResponse>(reply.Signed32(3)) : nullptr;
    case kQueryWorkTime:
        return reply.IsRead(kOneRegisterReplyLength) ? Make<QueryWorkTimeResponse>(reply.Word(3)) : nullptr;
    case kQueryPowerFactor:
        return reply.IsRead(kOneRegisterReplyLength) ? Make<QueryPowerFactorResponse>(reply.Word(3) / 100.0)
                                                     : nullptr;
    case kQueryTemperament:
        return reply.IsRead(kOneRegisterReplyLength) ? Make<QueryTemperamentResponse>(reply.Word(3)) : nullptr;
    case kQueryFrequency:
        return reply.IsRead(kOneRegisterReplyLength) ? Make<QueryFrequencyResponse>(reply.Word(3) / 10.0) : nullptr;
    case kQueryWarningThreshold:
        return reply.IsRead(kThresholdBlockReplyLength) ? DecodeThresholdBlock(reply) : nullptr;
    case kQueryWarning:
        return reply.IsRead(kOneRegisterReplyLength) ? DecodeWarning(reply) : nullptr;
    case kReadRegisters:
        return reply.IsRegisterBlock() ? DecodeRegisterBlock(reply) : nullptr;
    case kWriteVoltageWarningThreshold:
        return reply.IsWriteReply(0x0033) ? Make<WriteVoltageWarningThresholdResponse>() : nullptr;
    case kWriteCurrentWarningThreshold:
        return reply.IsWriteReply(0x0034) ? Make<WriteCurrentWarningThresholdResponse>() : nullptr;
    case kWriteEnergyWarningThreshold:
        return reply.IsWriteReply(0x003A) ? Make<WriteEnergyWarningThresholdResponse>() : nullptr;
    case kWritePowerWarningThreshold:
        return reply.IsWriteReply(0x0036) ? Make<WritePowerWarningThresholdResponse>() : nullptr;
    case kWriteTemperatureWarningThreshold:
        return reply.IsWriteReply(0x0032) ? Make<WriteTemperatureWarningThresholdResponse>() : nullptr;
    case kWriteWorkTimeThreshold:
        return reply.IsWriteReply(0x0038) ? Make<WriteWorkTimeThresholdResponse>() : nullptr;
    case kClearWorkTime:
        return Make<ClearWorkTimeResponse>(reply.IsWriteReply(0x0158));
    case kClearEnergy:
        return Make<ClearEnergyResponse>(reply.IsWriteReply(0x0154));
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<Response> DecodeResponse(int type, const QByteArray &bytes)
{
    std::unique_ptr<Response> response = Decode(type, ReplyBytes(bytes));
    if (response != nullptr) {
        const ResponseClock clock = g_responseClock.load();
        response->SetTimestamp(clock ? clock() : QDateTime::currentMSecsSinceEpoch());
    }
    return response;
}

void SetResponseClock(ResponseClock clock)
{
    g_responseClock.store(clock);
}
