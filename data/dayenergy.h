#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class CycleWrites;

// The energy each meter consumed per local day, from the readings of its
// energy register (a signed 32-bit count of 0.001 kWh, i.e. Wh).
//
// The count only rises, and no faster than the meter could measure: a reading
// may rise over the last accepted one by at most
//     2 x max(power, 25 kW) x elapsed time + 2 counts
// (W x h = counts; power is the reading's latest power, 25 kW when unknown;
// the 2 counts absorb rounding). Anything else - lower, or higher than that -
// is held back: not recorded, and not to be drawn on the curves. A held-back
// reading becomes a genuine change of the counter (a meter reset, a replaced
// meter) only once two further readings go on from it at a plausible rate,
// or at once when the program itself cleared the counter. A confirmed change
// re-baselines the day: its total goes on from where it was, the jump or the
// drop itself never counts. A candidate is dropped as soon as a reading is
// plausible from the last accepted one again, and replaced by a reading
// plausible from neither. So a single 0 or a value of another register costs
// nothing; the same glitch three cycles running reads as a reset, which costs
// the energy of those cycles but never adds any.
//
// Days: the first reading of a day is its baseline; the day starts from its
// stored row when there is one (a restart during the day), else at 0. Energy
// between the last reading of one day and the first of the next belongs to
// no day. Within a day the energy to store never drops below the stored row.
//
// Clock set back (a reading stamped before the last accepted one): the
// elapsed time is unknown, so the bound takes the latest positive gap between
// two readings (one usual cycle; none yet: the slack only) instead. Nothing is
// inflated and no row drops; the reading counts for the day its own stamp
// names, which may be the previous day again, continued from its row.
//
// Wrap: the rise is read modulo 2^32, so a count passing 2147483647 and going
// on from -2147483648 is ordinary growth. A meter that restarts from 0 at
// some other limit looks like a drop and re-baselines once confirmed.

struct EnergyReading {
    qint32 count = 0;
    std::optional<double> powerW; // the meter's latest power; nullopt: unknown
    qint64 msecs = 0;             // when taken, ms since epoch
    int day = 0;                  // DayNumberOfMsecs(msecs)
};

enum class DayEnergyVerdict {
    Accepted,        // plausible growth
    HeldDrop,        // lower than the last accepted count
    HeldJump,        // higher than the meter could have counted since
    ChangeConfirmed, // the counter really moved: the day re-baselined
};

inline bool IsHeldBack(DayEnergyVerdict verdict)
{
    return verdict == DayEnergyVerdict::HeldDrop || verdict == DayEnergyVerdict::HeldJump;
}

struct DayEnergyStep {
    DayEnergyVerdict verdict = DayEnergyVerdict::Accepted;
    // The energy of the reading's day to store; nullopt when held back.
    std::optional<int> energy;
};

// What one meter's readings so far leave behind. Start with a default one;
// only StepDayEnergy and NoteCounterCleared should change it.
struct DayEnergyState {
    struct Candidate {
        qint32 lastCount = 0; // the held-back reading or the latest that went on from it
        qint64 lastMsecs = 0;
        qint64 rise = 0;      // counted since the held-back reading
        int followers = 0;    // readings that went on from it
    };

    bool started = false;        // a reading was accepted
    bool counterCleared = false; // the next reading is the cleared counter's start
    int day = 0;                 // of the last accepted reading
    qint64 dayEnergy = 0;        // that day's energy then, counts
    qint32 lastCount = 0;
    qint64 lastMsecs = 0;
    qint64 lastReadingMsecs = 0; // of any reading, held back or not
    qint64 cycleMsecs = 0;       // latest positive gap between two readings
    std::optional<Candidate> candidate;
};

// The most the count may rise in elapsedMsecs at that power, in counts.
double MaxPlausibleRise(qint64 elapsedMsecs, std::optional<double> powerW);

// The whole rule, without I/O: storedDayEnergy is what meter.db holds for the
// meter and reading.day (nullopt: no row).
DayEnergyStep StepDayEnergy(DayEnergyState &state, const EnergyReading &reading,
                            std::optional<int> storedDayEnergy);

// The program cleared the meter's counter: its next reading starts it anew.
void NoteCounterCleared(DayEnergyState &state);

// The verdict and the day's energy as stored after the call.
using DayEnergyOutcome = DayEnergyStep;


// One state per meter (names compared without regard to case), behind one
// mutex, safe from any thread. Reads the day's row from EnergyDbMgr, runs the
// step and writes the energy when there is any to store, as a cycle of one
// reading. The caller logs a held-back reading and does not append it to the
// curves.
DayEnergyOutcome RecordDayEnergy(const QString &meterName, qint32 count, std::optional<double> powerW,
                                 qint64 msecs);
// The same for a polling cycle: the day's row is what writes holds for it,
// else meter.db's, and the energy to store goes into writes, for the cycle's
// one transaction (EnergyDbMgr::WriteCycle).
DayEnergyOutcome RecordDayEnergy(const QString &meterName, qint32 count, std::optional<double> powerW,
                                 qint64 msecs, CycleWrites &writes);
// After the program cleared the meter's counter.
void RemoveDayBaselines(const QString &meterName);
// Every meter as if the program had just started (tests).
void ForgetAllDayEnergyStates();

