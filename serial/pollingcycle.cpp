#include "serial/pollingcycle.h"

#include "base/logger.h"
#include "data/dayenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"

#include <QDateTime>

#include <iterator>

namespace {

// Readings held while meter.db refuses writes: an hour of twelve meters.
constexpr int kMostHeldReadings = 12 * 720;
// Folding and pruning take whole 10-minute slots; once per slot is enough.
constexpr qint64 kMaintenanceIntervalMsecs = kTenMinuteMsecs;

struct Query {
    int type;
    const char *wrongClassMessage;
    const char *noReplyMessage; // %1: port name
};

// The five reads of the curves, energy and alarms, then the four the live
// panel shows, so that no window ever has to ask a meter itself.
const Query kQueries[] = {
    {kQueryVoltage, "query voltage error1", "query voltage error.serial port is %1"},
    {kQueryCurrent, "query current error1", "query current error.serial port is %1"},
    {kQueryPower, "query power error1", "query power error.serial port is %1"},
    {kQueryEnergy, "query energy error1", "query energy error.serial port is %1"},
    {kQueryWarning, "query warning error1", "query warning error.serial port is %1"},
    {kQueryWorkTime, "query work time error1", "query work time error.serial port is %1"},
    {kQueryPowerFactor, "query power factor error1", "query power factor error.serial port is %1"},
    {kQueryFrequency, "query frequency error1", "query frequency error.serial port is %1"},
    {kQueryTemperament, "query temperature error1", "query temperature error.serial port is %1"},
};

std::vector<QueuedRequest> CycleRequests(int address)
{
    return {
        QueueRequest(QueryVoltageRequest(), address),     QueueRequest(QueryCurrentRequest(), address),
        QueueRequest(QueryPowerRequest(), address),       QueueRequest(QueryEnergyRequest(), address),
        QueueRequest(QueryWarningRequest(), address),     QueueRequest(QueryWorkTimeRequest(), address),
        QueueRequest(QueryPowerFactorRequest(), address), QueueRequest(QueryFrequencyRequest(), address),
        QueueRequest(QueryTemperamentRequest(), address),
    };
}

template <typename R>
bool Append(ExchangeResult &result, const QString &key, std::optional<double> &field)
{
    const std::unique_ptr<R> typed = TakeResponse<R>(result);
    if (typed) {
        RealtimeDataMgr::GetInstance()->AppendPoint(key, typed->GetValue(), typed->GetTimestamp());
        field = typed->GetValue();
    }
    return typed != nullptr;
}

template <typename R, typename V>
bool Keep(ExchangeResult &result, std::optional<V> &kept, std::optional<V> &read)
{
    const std::unique_ptr<R> typed = TakeResponse<R>(result);
    if (typed)
        kept = read = typed->GetValue();
    return typed != nullptr;
}


void LogHeldBack(const QString &name, const QueryEnergyResponse &energy, DayEnergyVerdict verdict)
{
    const char *why = verdict == DayEnergyVerdict::HeldDrop ? "below the last accepted" : "above what the meter could count";
    LogError(QStringLiteral("energy reading %1 held back, %2.serial port is %3")
                 .arg(static_cast<qint32>(energy.GetValue()))
                 .arg(QLatin1String(why), name)
                 .toUtf8()
                 .constData());
}

// Acts on the reply to one query; false when it is not of the expected class.
bool Apply(int type, const QString &name, ExchangeResult &result, MeterStatus &status, MeterReading &reading,
           CycleWrites &writes)
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    switch (type) {
    case kQueryVoltage: return Append<QueryVoltageResponse>(result, SeriesKey(name, Quantity::Voltage), reading.voltage);
    case kQueryCurrent: return Append<QueryCurrentResponse>(result, SeriesKey(name, Quantity::Current), reading.current);
    case kQueryPower: {
        const std::unique_ptr<QueryPowerResponse> power = TakeResponse<QueryPowerResponse>(result);
        if (!power)
            return false;
        reading.power = power->GetValue();
        store->AppendPoint(SeriesKey(name, Quantity::Power), power->GetValue(), power->GetTimestamp());
        return true;
    }
    case kQueryEnergy: {
        const std::unique_ptr<QueryEnergyResponse> energy = TakeResponse<QueryEnergyResponse>(result);
        if (!energy)
            return false;
        const DayEnergyOutcome outcome = RecordDayEnergy(name, static_cast<qint32>(energy->GetValue()),
                                                         reading.power, energy->GetTimestamp(), writes);
        // A held-back count is no reading: neither the day nor the curve takes it.
        if (IsHeldBack(outcome.verdict)) {
            LogHeldBack(name, *energy, outcome.verdict);
            return true;
        }
        reading.energyCount = static_cast<qint32>(energy->GetValue());
        reading.dayEnergy = outcome.energy;
        store->AppendPoint(SeriesKey(name, Quantity::Energy), energy->GetValue(), energy->GetTimestamp());
        return true;
    }
    case kQueryWarning: {
        const std::unique_ptr<QueryWarningResponse> warning = TakeResponse<QueryWarningResponse>(result);
        if (!warning)
            return false;
        AlarmFlags flags;
        flags.overVoltage = warning->IsOverVoltage();
        flags.overCurrent = warning->IsOverCurrent();
        flags.overPower = warning->IsOverPower();
        flags.overEnergy = warning->IsOverEnergy();
        flags.overTemperature = warning->IsOverTemperature();
        flags.overWorkTime = warning->IsOverWorkTime();
        reading.alarms = flags;
        return true;
    }
    case kQueryWorkTime: return Keep<QueryWorkTimeResponse>(result, status.workTime, reading.workTime);
    case kQueryPowerFactor: return Keep<QueryPowerFactorResponse>(result, status.powerFactor, reading.powerFactor);
    case kQueryFrequency: return Keep<QueryFrequencyResponse>(result, status.frequency, reading.frequency);
    case kQueryTemperament: return Keep<QueryTemperamentResponse>(result, status.temperature, reading.temperature);
    default: return false;
    }
}

// What each alarm's quantity read, in the units the alarm log shows (kWh, minutes).
AlarmTracker::Values AlarmValues(const MeterReading &r)
{
    const std::optional<double> kwh = r.energyCount ? std::optional<double>(*r.energyCount / 1000.0) : std::nullopt;
    const std::optional<double> minutes = r.workTime ? std::optional<double>(*r.workTime) : std::nullopt;
    return {r.voltage, r.current, r.power, kwh, r.temperature, minutes};
}

bool IsSilence(ExchangeStatus status)
{
    return status == ExchangeStatus::NoReply || status == ExchangeStatus::Corrupt ||
           status == ExchangeStatus::Closed;
}

} // namespace

PollingCycle::PollingCycle(SerialPortMgr *mgr) : m_mgr(mgr) {}

void PollingCycle::Start()
{
    auto run = std::make_shared<Run>();
    run->startMsecs = QDateTime::currentMSecsSinceEpoch();
    for (const SerialPortMgr::Meter &meter : m_mgr->GetMeters()) {
        const QString name = meter.name;
        const QString alias = meter.alias;
        // A line still busy with the last cycle (a meter answering very late)
        // is left out rather than queued twice.
        if (m_busy.contains(name))
            continue;
        m_busy.insert(name);
        ++run->outstanding;
        meter.line->SubmitJob(CycleRequests(meter.endpoint.address), true, this,
                              [this, run, name, alias](std::vector<ExchangeResult> results) {
            Store(name, alias, std::move(results));
            MeterDone(run, name);
        });
    }
    if (run->outstanding == 0) {
        emit m_mgr->PollingCycleFinished();
        return;
    }
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    m_statistics.inFlight = true;
}

PollingStatistics PollingCycle::Statistics() const
{
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    return m_statistics;
}

void PollingCycle::MeterDone(const std::shared_ptr<Run> &run, const QString &name)
{
    m_busy.remove(name);
    if (--run->outstanding == 0) {
        WriteDown();
        {
            const qint64 duration = QDateTime::currentMSecsSinceEpoch() - run->startMsecs;
            std::lock_guard<std::mutex> lock(m_statisticsMutex);
            ++m_statistics.cycles;
            m_statistics.lastDurationMs = duration;
            m_statistics.totalDurationMs += duration;
            m_statistics.inFlight = !m_busy.isEmpty();
        }
        emit m_mgr->PollingCycleFinished();
    }
}

void PollingCycle::WriteDown()
{
    // meter.db may be busy for a while (a backup copying it, a virus scanner):
    // what failed is kept and goes with the next cycle's write. Past an hour
    // of readings the oldest are dropped, so the polling thread never grows
    // without bound; the day energies are each the day's latest anyway.
    if (EnergyDbMgr::GetInstance()->WriteCycle(m_writes)) {
        m_writes.Clear();
    } else {
        LogError("writing the readings of a cycle to meter.db failed");
        const int dropped = m_writes.DropOldestReadings(kMostHeldReadings);
        if (dropped > 0)
            LogError(QStringLiteral("meter.db still failing: %1 readings dropped").arg(dropped).toUtf8().constData());
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now >= m_nextMaintenance) {
        if (!MaintainReadings(now))
            LogError("folding or pruning the stored readings failed");
        m_nextMaintenance = now + kMaintenanceIntervalMsecs;
    }
}

void PollingCycle::Store(const QString &name, const QString &alias, std::vector<ExchangeResult> results)
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    MeterStatus status;
    store->GetMeterStatus(name, status);
    bool answered = false;
    qint64 replyMsecs = 0;
    MeterReading reading;
    reading.meterName = name;
    reading.alias = alias;
    int discarded = 0;
    const std::size_t count = std::min(results.size(), std::size(kQueries));
    for (std::size_t i = 0; i < count; ++i) {
        ExchangeResult &result = results[i];
        const Query &query = kQueries[i];
        discarded += result.discardedBytes;
        if (result.status == ExchangeStatus::NotSent)
            break;
        ++status.requests;
        if (IsSilence(result.status) || result.status == ExchangeStatus::Exception)
            ++status.failures;
        if (IsSilence(result.status)) {
            // The rest of this meter waits for the next cycle.
            LogError(QString::fromLatin1(query.noReplyMessage).arg(name).toUtf8().constData());
            break;
        }
        answered = true;
        if (result.response && replyMsecs == 0)
            replyMsecs = result.response->GetTimestamp();
        if (!Apply(query.type, name, result, status, reading, m_writes))
            LogError(query.wrongClassMessage);
    }
    reading.online = answered;
    reading.msecs = replyMsecs;
    if (replyMsecs != 0) {
        if (const std::optional<TariffNow> tariff = TariffNowOf(name, replyMsecs, m_writes)) {
            reading.costTodayCents = tariff->costTodayCents;
            reading.tariff = tariff->period;
        }
    }
    if (replyMsecs != 0) {
        ReadingRow row;
        row.msecs = replyMsecs;
        row.voltage = reading.voltage;
        row.current = reading.current;
        row.power = reading.power;
        row.energy = reading.energyCount;
        m_writes.AddReading(name, row);
    }
    // Committed with the reading, so no stored reading lacks its message.
    if (answered)
        QueueStateMessage(reading, m_writes);
    if (discarded > 0) {
        LogError(QStringLiteral("dropped %1 bytes that were no reply of this meter.serial port is %2")
                     .arg(discarded)
                     .arg(name)
                     .toUtf8()
                     .constData());
    }
    // A port closed meanwhile keeps no status, nor alarms that would come back with it.
    status.online = answered;
    if (replyMsecs != 0)
        status.lastReplyMsecs = replyMsecs;
    if (reading.dayEnergy) {
        status.dayEnergy = reading.dayEnergy;
        status.dayEnergyDay = DayNumberOfMsecs(replyMsecs);
    }
    if (!m_mgr->StoreMeterState(name, status, reading.alarms))
        return;
    if (reading.alarms)
        m_alarmLog.Observe(name, *reading.alarms, replyMsecs, AlarmValues(reading));
    emit m_mgr->MeterPolled(reading);
}
