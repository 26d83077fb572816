#include "data/dayenergy.h"

#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace {

constexpr double kFloorPowerW = 25000;
constexpr double kPowerFactor = 2;
constexpr double kSlackCounts = 2;
constexpr int kConfirmingReadings = 2;
constexpr double kMsecsPerHour = 3600.0 * 1000.0;

// Modulo 2^32, so that a wrap of the register is a small rise and any drop a
// huge one.
qint64 RiseOf(qint32 from, qint32 to)
{
    return static_cast<qint64>(static_cast<quint32>(to) - static_cast<quint32>(from));
}

bool IsPlausible(qint64 rise, qint64 elapsedMsecs, std::optional<double> powerW)
{
    return static_cast<double>(rise) <= MaxPlausibleRise(elapsedMsecs, powerW);
}

// A stamp before `since` means the clock went back: one usual cycle instead.
qint64 Elapsed(const DayEnergyState &state, qint64 since, qint64 now)
{
    return now >= since ? now - since : state.cycleMsecs;
}

int ToStored(qint64 energy)
{
    return static_cast<int>(std::clamp<qint64>(energy, 0, std::numeric_limits<int>::max()));
}

DayEnergyStep Record(DayEnergyState &state, const EnergyReading &reading, qint64 rise, qint64 stored,
                     DayEnergyVerdict verdict)
{
    if (!state.started || reading.day != state.day)
        state.dayEnergy = stored; // the reading is the day's baseline
    else
        state.dayEnergy = std::max(state.dayEnergy + rise, stored);
    state.started = true;
    state.day = reading.day;
    state.lastCount = reading.count;
    state.lastMsecs = reading.msecs;
    state.candidate.reset();
    return {verdict, ToStored(state.dayEnergy)};
}

DayEnergyStep Hold(const DayEnergyState &state, const EnergyReading &reading)
{
    return {reading.count < state.lastCount ? DayEnergyVerdict::HeldDrop : DayEnergyVerdict::HeldJump,
            std::nullopt};
}

} // namespace

double MaxPlausibleRise(qint64 elapsedMsecs, std::optional<double> powerW)
{
    double power = kFloorPowerW;
    if (powerW && std::isfinite(*powerW))
        power = std::max(*powerW, kFloorPowerW);
    return kPowerFactor * power * (static_cast<double>(std::max<qint64>(elapsedMsecs, 0)) / kMsecsPerHour) +
           kSlackCounts;
}

DayEnergyStep StepDayEnergy(DayEnergyState &state, const EnergyReading &reading,
                            std::optional<int> storedDayEnergy)
{
    const qint64 stored = std::max(storedDayEnergy.value_or(0), 0);
    const bool cleared = std::exchange(state.counterCleared, false);
    if (state.started && reading.msecs > state.lastReadingMsecs)
        state.cycleMsecs = reading.msecs - state.lastReadingMsecs;
    state.lastReadingMsecs = reading.msecs;

    if (!state.started)
        return Record(state, reading, 0, stored, DayEnergyVerdict::Accepted);

    const qint64 rise = RiseOf(state.lastCount, reading.count);
    if (IsPlausible(rise, Elapsed(state, state.lastMsecs, reading.msecs), reading.powerW))
        return Record(state, reading, rise, stored, DayEnergyVerdict::Accepted);
    if (cleared)
        return Record(state, reading, 0, stored, DayEnergyVerdict::ChangeConfirmed);

    if (state.candidate) {
        DayEnergyState::Candidate &candidate = *state.candidate;
        const qint64 step = RiseOf(candidate.lastCount, reading.count);
        if (IsPlausible(step, Elapsed(state, candidate.lastMsecs, reading.msecs), reading.powerW)) {
            if (++candidate.followers >= kConfirmingReadings)
                return Record(state, reading, candidate.rise + step, stored, DayEnergyVerdict::ChangeConfirmed);
            candidate.lastCount = reading.count;
            candidate.lastMsecs = reading.msecs;
            candidate.rise += step;
            return Hold(state, reading);
        }
    }
    DayEnergyState::Candidate candidate;
    candidate.lastCount = reading.count;
    candidate.lastMsecs = reading.msecs;
    state.candidate = candidate;
    return Hold(state, reading);
}

void NoteCounterCleared(DayEnergyState &state)
{
    state.counterCleared = true;
    state.candidate.reset();
}

namespace {

struct StateMap {
    std::mutex mutex;
    QMap<QString, DayEnergyState> states; // by case-folded meter name
};

StateMap &States()
{
    static StateMap map;
    return map;
}

} // namespace


namespace {

std::optional<int> StoredDayEnergy(const QString &meterName, int day)
{
    int row = 0;
    if (EnergyDbMgr::GetInstance()->GetDayEnergy(meterName, day, row))
        return row;
    return std::nullopt;
}

} // namespace

DayEnergyOutcome RecordDayEnergy(const QString &meterName, qint32 count, std::optional<double> powerW,
                                 qint64 msecs)
{
    // A cycle of one reading, written at once.
    CycleWrites writes;
    const DayEnergyOutcome outcome = RecordDayEnergy(meterName, count, powerW, msecs, writes);
    EnergyDbMgr::GetInstance()->WriteCycle(writes);
    return outcome;
}

DayEnergyOutcome RecordDayEnergy(const QString &meterName, qint32 count, std::optional<double> powerW,
                                 qint64 msecs, CycleWrites &writes)
{
    EnergyReading reading;
    reading.count = count;
    reading.powerW = powerW;
    reading.msecs = msecs;
    reading.day = DayNumberOfMsecs(msecs);

    StateMap &map = States();
    // Held over the lookup too: the row read is the row the step builds on.
    std::lock_guard<std::mutex> lock(map.mutex);
    const std::optional<int> pending = writes.PendingDayEnergy(meterName, reading.day);
    const std::optional<int> stored = pending ? pending : StoredDayEnergy(meterName, reading.day);
    DayEnergyState &state = map.states[meterName.toCaseFolded()];
    // What the day gained goes to the time since the last accepted reading.
    const qint64 since = state.started && state.day == reading.day ? state.lastMsecs : reading.msecs;
    const DayEnergyStep step = StepDayEnergy(state, reading, stored);
    if (step.energy && step.energy != stored) {
        writes.SetDayEnergy(meterName, reading.day, *step.energy);
        AddIntervalEnergy(writes, meterName, reading.day, since, reading.msecs,
                          static_cast<qint64>(*step.energy) - stored.value_or(0));
    }
    return step;
}

void RemoveDayBaselines(const QString &meterName)
{
    StateMap &map = States();
    std::lock_guard<std::mutex> lock(map.mutex);
    const auto it = map.states.find(meterName.toCaseFolded());
    if (it != map.states.end())
        NoteCounterCleared(it.value());
}

void ForgetAllDayEnergyStates()
{
    StateMap &map = States();
    std::lock_guard<std::mutex> lock(map.mutex);
    map.states.clear();
}

