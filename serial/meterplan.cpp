#include "serial/meterplan.h"

#include "base/logger.h"
#include "protocol/request.h"
#include "protocol/response.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace {

struct QuantityMessages {
    const char *wrongClass;
    const char *noReply; // %1: the meter's name
};

// By ProfileQuantity.
const QuantityMessages kMessages[kProfileQuantityCount] = {
    {"query voltage error1", "query voltage error.serial port is %1"},
    {"query current error1", "query current error.serial port is %1"},
    {"query power error1", "query power error.serial port is %1"},
    {"query energy error1", "query energy error.serial port is %1"},
    {"query power factor error1", "query power factor error.serial port is %1"},
    {"query frequency error1", "query frequency error.serial port is %1"},
    {"query temperature error1", "query temperature error.serial port is %1"},
    {"query work time error1", "query work time error.serial port is %1"},
    {"query warning error1", "query warning error.serial port is %1"},
};

const QuantityMessages &MessagesOf(ProfileQuantity quantity)
{
    return kMessages[static_cast<int>(quantity)];
}

bool IsSilence(ExchangeStatus status)
{
    return status == ExchangeStatus::NoReply || status == ExchangeStatus::Corrupt ||
           status == ExchangeStatus::Closed;
}

// The typed reply's value, as the curves and the panel take it.
template <typename R>
std::optional<double> ValueOf(ExchangeResult &result)
{
    const std::unique_ptr<R> typed = TakeResponse<R>(result);
    if (!typed)
        return std::nullopt;
    return static_cast<double>(typed->GetValue());
}

std::optional<double> AlarmBitsOf(ExchangeResult &result)
{
    const std::unique_ptr<QueryWarningResponse> warning = TakeResponse<QueryWarningResponse>(result);
    if (!warning)
        return std::nullopt;
    const bool bits[] = {warning->IsOverVoltage(), warning->IsOverCurrent(),     warning->IsOverPower(),
                         warning->IsOverEnergy(),  warning->IsOverTemperature(), warning->IsOverWorkTime()};
    int value = 0;
    for (std::size_t i = 0; i < std::size(bits); ++i)
        value |= bits[i] ? 1 << i : 0;
    return value;
}

struct PerValueQuery {
    ProfileQuantity quantity;
    std::optional<double> (*take)(ExchangeResult &);
};

// In the order of PerValueRequests.
const PerValueQuery kPerValueQueries[] = {
    {ProfileQuantity::Voltage, &ValueOf<QueryVoltageResponse>},
    {ProfileQuantity::Current, &ValueOf<QueryCurrentResponse>},
    {ProfileQuantity::Power, &ValueOf<QueryPowerResponse>},
    {ProfileQuantity::Energy, &ValueOf<QueryEnergyResponse>},
    {ProfileQuantity::AlarmFlags, &AlarmBitsOf},
    {ProfileQuantity::WorkTime, &ValueOf<QueryWorkTimeResponse>},
    {ProfileQuantity::PowerFactor, &ValueOf<QueryPowerFactorResponse>},
    {ProfileQuantity::Frequency, &ValueOf<QueryFrequencyResponse>},
    {ProfileQuantity::Temperature, &ValueOf<QueryTemperamentResponse>},
};

// Counts a result in; false when the rest of the meter's reads were not
// sent or are not to be trusted (the meter went silent).
bool TakeResult(const QString &meterName, const ExchangeResult &result, ProfileQuantity first, MeterSamples &samples)
{
    samples.discardedBytes += result.discardedBytes;
    if (result.status == ExchangeStatus::NotSent)
        return false;
    ++samples.requests;
    if (IsSilence(result.status) || result.status == ExchangeStatus::Exception)
        ++samples.failures;
    if (IsSilence(result.status)) {
        // The rest of this meter waits for the next cycle.
        LogError(QString::fromLatin1(MessagesOf(first).noReply).arg(meterName).toUtf8().constData());
        return false;
    }
    samples.answered = true;
    if (result.response && samples.replyMsecs == 0)
        samples.replyMsecs = result.response->GetTimestamp();
    return true;
}

void SetSample(MeterSamples &samples, ProfileQuantity quantity, double value, qint64 msecs)
{
    samples.values[static_cast<std::size_t>(quantity)] = Sample{value, msecs};
}

} // namespace

std::vector<QueuedRequest> PerValueRequests(int address)
{
    return {
        QueueRequest(QueryVoltageRequest(), address),     QueueRequest(QueryCurrentRequest(), address),
        QueueRequest(QueryPowerRequest(), address),       QueueRequest(QueryEnergyRequest(), address),
        QueueRequest(QueryWarningRequest(), address),     QueueRequest(QueryWorkTimeRequest(), address),
        QueueRequest(QueryPowerFactorRequest(), address), QueueRequest(QueryFrequencyRequest(), address),
        QueueRequest(QueryTemperamentRequest(), address),
    };
}

MeterSamples SamplesOfPerValue(const QString &meterName, std::vector<ExchangeResult> &results)
{
    MeterSamples samples;
    const std::size_t count = std::min(results.size(), std::size(kPerValueQueries));
    for (std::size_t i = 0; i < count; ++i) {
        ExchangeResult &result = results[i];
        const PerValueQuery &query = kPerValueQueries[i];
        if (!TakeResult(meterName, result, query.quantity, samples))
            break;
        const qint64 msecs = result.response ? result.response->GetTimestamp() : 0;
        const std::optional<double> value = query.take(result);
        if (!value) {
            LogError(MessagesOf(query.quantity).wrongClass);
            continue;
        }
        SetSample(samples, query.quantity, *value, msecs);
        if (query.quantity == ProfileQuantity::Energy)
            samples.energyCount = static_cast<qint32>(*value);
    }
    return samples;
}

std::vector<QueuedRequest> BlockRequests(const MeterProfile &profile, const std::vector<ReadBlock> &blocks,
                                         int address)
{
    const QByteArray sync = SyncFrameOf(profile, blocks, address);
    std::vector<QueuedRequest> requests;
    requests.reserve(blocks.size());
    for (const ReadBlock &block : blocks) {
        requests.push_back(QueueRequest(ReadRegistersRequest(profile.function, block.first, block.count), address));
        requests.back().syncFrame = sync;
    }
    return requests;
}

QByteArray SyncFrameOf(const MeterProfile &profile, const std::vector<ReadBlock> &blocks, int address)
{
    if (profile.id == kDefaultProfileId)
        return QByteArray();
    std::vector<int> taken;
    for (const ReadBlock &block : blocks)
        taken.push_back(block.count);
    for (const ReadBlock &block : blocks) {
        std::vector<std::pair<int, int>> values; // first register, end
        for (const std::optional<ProfileValue> &value : profile.values) {
            if (value && value->reg >= block.first && value->reg + RegisterCount(value->type) <= block.first + block.count)
                values.push_back({value->reg, value->reg + RegisterCount(value->type)});
        }
        std::sort(values.begin(), values.end());
        for (const auto &from : values) {
            for (const auto &to : values) {
                const int count = to.second - from.first;
                if (count >= 1 && std::find(taken.begin(), taken.end(), count) == taken.end())
                    return QueueRequest(ReadRegistersRequest(profile.function, from.first, count), address).frame;
            }
        }
    }
    return QByteArray();
}

std::optional<QVector<quint16>> BlockWords(ExchangeResult &result, const ReadBlock &block)
{
    if (result.status != ExchangeStatus::Answered)
        return std::nullopt;
    const auto *words = dynamic_cast<const RegisterBlockResponse *>(result.response.get());
    if (!words || words->GetWords().size() < block.count)
        return std::nullopt;
    return words->GetWords();
}

MeterSamples SamplesOfBlocks(const QString &meterName, const MeterProfile &profile,
                             const std::vector<ReadBlock> &blocks, std::vector<ExchangeResult> &results)
{
    MeterSamples samples;
    const std::size_t count = std::min(results.size(), blocks.size());
    for (std::size_t i = 0; i < count; ++i) {
        ExchangeResult &result = results[i];
        const ReadBlock &block = blocks[i];
        // The block's quantities in register order; the first names its log lines.
        std::vector<ProfileQuantity> held;
        for (int q = 0; q < kProfileQuantityCount; ++q) {
            const auto quantity = static_cast<ProfileQuantity>(q);
            const ProfileValue *value = profile.Value(quantity);
            if (value && value->reg >= block.first && value->reg < block.first + block.count)
                held.push_back(quantity);
        }
        std::sort(held.begin(), held.end(), [&profile](ProfileQuantity a, ProfileQuantity b) {
            return profile.Value(a)->reg < profile.Value(b)->reg;
        });
        const ProfileQuantity first = held.empty() ? ProfileQuantity::Voltage : held.front();
        if (!TakeResult(meterName, result, first, samples))
            break;
        const std::optional<QVector<quint16>> words = BlockWords(result, block);
        if (!words) {
            LogError(MessagesOf(first).wrongClass);
            continue;
        }
        const qint64 msecs = result.response->GetTimestamp();
        for (ProfileQuantity quantity : held) {
            const ProfileValue &value = *profile.Value(quantity);
            const quint16 *registers = WordsOf(block, *words, value);
            if (!registers)
                continue;
            const double decoded = DecodeProfileValue(value, registers);
            if (quantity == ProfileQuantity::Energy) {
                samples.energyCount = EnergyCounts(value, decoded);
                if (!samples.energyCount) {
                    samples.strangeEnergy = decoded;
                    continue;
                }
                SetSample(samples, quantity, *samples.energyCount, msecs);
            } else if (std::isfinite(decoded)) {
                SetSample(samples, quantity, decoded, msecs);
            }
        }
    }
    return samples;
}

QString DescribeBlocks(const std::vector<ReadBlock> &blocks)
{
    QStringList reads;
    for (const ReadBlock &block : blocks)
        reads << QStringLiteral("0x%1+%2")
                     .arg(QString::number(block.first, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                     .arg(block.count);
    return reads.join(QStringLiteral(", "));
}
