#include "serial/pollingcycle.h"

#include "base/logger.h"
#include "data/dayenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "serial/serialportmgr.h"
#include "serial/meterplan.h"
#include "serial/serialportoperator.h"

#include <QDateTime>
#include <QTimer>

#include <iterator>

namespace {

// Readings held while meter.db refuses writes: an hour of twelve meters.
constexpr int kMostHeldReadings = 12 * 720;
// Folding and pruning take whole 10-minute slots; once per slot is enough.
constexpr qint64 kMaintenanceIntervalMsecs = kTenMinuteMsecs;

void LogHeldBack(const QString &name, qint32 count, DayEnergyVerdict verdict)
{
    const char *why = verdict == DayEnergyVerdict::HeldDrop ? "below the last accepted" : "above what the meter could count";
    LogError(QStringLiteral("energy reading %1 held back, %2.serial port is %3")
                 .arg(count)
                 .arg(QLatin1String(why), name)
                 .toUtf8()
                 .constData());
}

std::optional<double> ValueOf(const MeterSamples &samples, ProfileQuantity quantity)
{
    const std::optional<Sample> &sample = samples.Of(quantity);
    return sample ? std::optional<double>(sample->value) : std::nullopt;
}

// What each alarm's quantity read, in the units the alarm log shows (kWh, minutes).
AlarmTracker::Values AlarmValues(const MeterReading &r)
{
    const std::optional<double> kwh = r.energyCount ? std::optional<double>(*r.energyCount / 1000.0) : std::nullopt;
    const std::optional<double> minutes = r.workTime ? std::optional<double>(*r.workTime) : std::nullopt;
    return {r.voltage, r.current, r.power, kwh, r.temperature, minutes};
}

std::optional<qint32> CountOf(const MeterSamples &samples, ProfileQuantity quantity)
{
    const std::optional<double> value = ValueOf(samples, quantity);
    return value ? std::optional<qint32>(static_cast<qint32>(*value)) : std::nullopt;
}

void LogOnce(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

} // namespace

PollingCycle::PollingCycle(SerialPortMgr *mgr) : m_mgr(mgr) {}

void PollingCycle::Start()
{
    StartMeters(m_mgr->GetMeters(), true);
}

void PollingCycle::ReadSoon(const QString &meterName)
{
    if (!m_mgr->IsPollingEnabled())
        return;
    const bool first = m_soon.isEmpty();
    m_soon.insert(meterName);
    if (!first)
        return;
    // Meters registered in one pass of this thread's events go in one run.
    QTimer::singleShot(0, this, [this] {
        QList<SerialPortMgr::Meter> meters;
        for (const SerialPortMgr::Meter &meter : m_mgr->GetMeters()) {
            if (m_soon.contains(meter.name))
                meters.append(meter);
        }
        m_soon.clear();
        if (!meters.isEmpty())
            StartMeters(meters, false);
    });
}

PollingCycle::Plan &PollingCycle::PlanOf(const SerialPortMgr::Meter &meter)
{
    Plan &plan = m_plans[meter.name];
    if (plan.opening == meter.opening && !plan.blocks.empty())
        return plan;
    plan = Plan();
    plan.opening = meter.opening;
    plan.blocks = PlanReads(*meter.profile);
    // The default meter's nine frames are the ones it is known to answer.
    plan.kind = meter.profile->id == kDefaultProfileId ? PlanKind::TryBlock : PlanKind::Blocks;
    if (plan.kind == PlanKind::Blocks) {
        LogOnce(QStringLiteral("meter %1 (profile %2) read in %3 block reads: %4")
                    .arg(meter.name, meter.profile->id)
                    .arg(plan.blocks.size())
                    .arg(DescribeBlocks(plan.blocks)));
    }
    return plan;
}

void PollingCycle::StartMeters(const QList<SerialPortMgr::Meter> &meters, bool wholeCycle)
{
    auto run = std::make_shared<Run>();
    run->startMsecs = QDateTime::currentMSecsSinceEpoch();
    for (const SerialPortMgr::Meter &meter : meters) {
        const QString name = meter.name;
        // A line still busy with the last cycle (a meter answering very late)
        // is left out rather than queued twice.
        if (m_busy.contains(name) || !meter.profile)
            continue;
        m_busy.insert(name);
        ++run->outstanding;
        const Plan &plan = PlanOf(meter);
        const int address = meter.endpoint.address;
        if (plan.kind == PlanKind::PerValue) {
            meter.line->SubmitJob(PerValueRequests(address), true, this,
                                  [this, run, meter](std::vector<ExchangeResult> results) {
                Store(meter, SamplesOfPerValue(meter.name, results));
                MeterDone(run, meter.name);
            });
            continue;
        }
        const PlanKind kind = plan.kind;
        const std::vector<ReadBlock> blocks = plan.blocks;
        meter.line->SubmitJob(BlockRequests(*meter.profile, blocks, address), true, this,
                              [this, run, meter, kind, blocks](std::vector<ExchangeResult> results) {
            if (kind == PlanKind::TryBlock && !(results.size() == 1 && BlockWords(results[0], blocks[0]))) {
                FallBack(meter, results, run);
                return;
            }
            if (kind == PlanKind::TryBlock) {
                m_plans[meter.name].kind = PlanKind::Blocks;
                LogOnce(QStringLiteral("meter %1 answered the block read %2: read in one block from now on")
                            .arg(meter.name, DescribeBlocks(blocks)));
            }
            Store(meter, SamplesOfBlocks(meter.name, *meter.profile, blocks, results));
            MeterDone(run, meter.name);
        });
    }
    if (run->outstanding == 0) {
        if (wholeCycle)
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

void PollingCycle::FallBack(const SerialPortMgr::Meter &meter, std::vector<ExchangeResult> &results,
                            const std::shared_ptr<Run> &run)
{
    const ExchangeStatus status = results.empty() ? ExchangeStatus::NotSent : results[0].status;
    const auto it = m_plans.find(meter.name);
    // Closed meanwhile, or reopened: that open decides afresh.
    if (status == ExchangeStatus::Closed || status == ExchangeStatus::NotSent || it == m_plans.end() ||
        it->opening != meter.opening) {
        Store(meter, SamplesOfPerValue(meter.name, results));
        MeterDone(run, meter.name);
        return;
    }
    it->kind = PlanKind::PerValue;
    const bool refused = status == ExchangeStatus::Exception || status == ExchangeStatus::Answered;
    LogOnce(QStringLiteral("meter %1 %2 the block read %3: read in nine single reads until reopened")
                .arg(meter.name, QLatin1String(refused ? "refused" : "did not answer"), DescribeBlocks(it->blocks)));
    if (!refused) {
        // Away, or too slow: the next cycle tries its nine reads.
        Store(meter, SamplesOfPerValue(meter.name, results));
        MeterDone(run, meter.name);
        return;
    }
    // It is there: this cycle reads it the nine ways.
    meter.line->SubmitJob(PerValueRequests(meter.endpoint.address), true, this,
                          [this, run, meter](std::vector<ExchangeResult> perValue) {
        Store(meter, SamplesOfPerValue(meter.name, perValue));
        MeterDone(run, meter.name);
    });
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

void PollingCycle::Store(const SerialPortMgr::Meter &meter, MeterSamples samples)
{
    const QString &name = meter.name;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    MeterStatus status;
    store->GetMeterStatus(name, status);
    MeterReading reading;
    reading.meterName = name;
    reading.alias = meter.alias;
    const auto curve = [&](ProfileQuantity quantity, Quantity shown, std::optional<double> &field) {
        if (const std::optional<Sample> &sample = samples.Of(quantity)) {
            store->AppendPoint(SeriesKey(name, shown), sample->value, sample->msecs);
            field = sample->value;
        }
    };
    curve(ProfileQuantity::Voltage, Quantity::Voltage, reading.voltage);
    curve(ProfileQuantity::Current, Quantity::Current, reading.current);
    curve(ProfileQuantity::Power, Quantity::Power, reading.power);
    if (samples.strangeEnergy) {
        LogError(QStringLiteral("energy reading %1 held back, no count of 0.001 kWh.serial port is %2")
                     .arg(*samples.strangeEnergy)
                     .arg(name)
                     .toUtf8()
                     .constData());
    }
    if (const std::optional<Sample> &energy = samples.Of(ProfileQuantity::Energy)) {
        const qint32 count = *samples.energyCount;
        const DayEnergyOutcome outcome = RecordDayEnergy(name, count, reading.power, energy->msecs, m_writes);
        // A held-back count is no reading: neither the day nor the curve takes it.
        if (IsHeldBack(outcome.verdict)) {
            LogHeldBack(name, count, outcome.verdict);
        } else {
            reading.energyCount = count;
            reading.dayEnergy = outcome.energy;
            store->AppendPoint(SeriesKey(name, Quantity::Energy), count, energy->msecs);
        }
    }
    if (const std::optional<double> bits = ValueOf(samples, ProfileQuantity::AlarmFlags))
        reading.alarms = AlarmFlags::FromBits(static_cast<int>(*bits));
    const auto keep = [](const std::optional<double> &read, auto &kept, auto &field) {
        if (read)
            kept = field = static_cast<std::decay_t<decltype(*field)>>(*read);
    };
    keep(CountOf(samples, ProfileQuantity::WorkTime), status.workTime, reading.workTime);
    keep(ValueOf(samples, ProfileQuantity::PowerFactor), status.powerFactor, reading.powerFactor);
    keep(ValueOf(samples, ProfileQuantity::Frequency), status.frequency, reading.frequency);
    keep(ValueOf(samples, ProfileQuantity::Temperature), status.temperature, reading.temperature);
    const qint64 replyMsecs = samples.replyMsecs;
    reading.online = samples.answered;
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
    if (samples.answered)
        QueueStateMessage(reading, m_writes);
    if (samples.discardedBytes > 0) {
        LogError(QStringLiteral("dropped %1 bytes that were no reply of this meter.serial port is %2")
                     .arg(samples.discardedBytes)
                     .arg(name)
                     .toUtf8()
                     .constData());
    }
    status.requests += samples.requests;
    status.failures += samples.failures;
    // A port closed meanwhile keeps no status, nor alarms that would come back with it.
    status.online = samples.answered;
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
