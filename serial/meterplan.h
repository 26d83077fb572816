#pragma once

#include "profiles/meterprofile.h"
#include "serial/exchange.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// How one meter is read in a cycle, and what its replies say, whichever
// way it was read: the default meter's nine fixed reads, or the blocks of
// its profile's read plan.

// One value read, stamped with the moment its reply was decoded.
struct Sample {
    double value = 0;
    qint64 msecs = 0;
};

// What one meter's replies of a cycle held, by ProfileQuantity. The energy
// is in the accounting's 0.001 kWh counts; an energy read that is no such
// count (NaN, infinite, negative, too large) is kept in strangeEnergy instead.
struct MeterSamples {
    std::array<std::optional<Sample>, kProfileQuantityCount> values;
    std::optional<qint32> energyCount;
    std::optional<double> strangeEnergy;
    bool answered = false;  // some reply came, an exception included
    qint64 replyMsecs = 0;  // the first reply's moment, 0 when none
    int discardedBytes = 0; // bytes that were no reply of this meter
    int requests = 0;       // reads sent
    int failures = 0;       // of them unanswered, corrupt or refused

    [[nodiscard]] const std::optional<Sample> &Of(ProfileQuantity quantity) const
    {
        return values[static_cast<std::size_t>(quantity)];
    }
};

// The default meter's nine reads of one value each, frames as they always were:
// the five of the curves, energy and alarms, then the four the panel shows.
std::vector<QueuedRequest> PerValueRequests(int address);
// The replies to PerValueRequests, in order; a reply missing or of the wrong
// class is logged under the meter's name.
MeterSamples SamplesOfPerValue(const QString &meterName, std::vector<ExchangeResult> &results);

// One read per block of the plan, with the profile's read function.
std::vector<QueuedRequest> BlockRequests(const MeterProfile &profile, const std::vector<ReadBlock> &blocks,
                                         int address);
// The register words of a block read's reply, or empty when it is none or
// holds fewer words than the block.
std::optional<QVector<quint16>> BlockWords(ExchangeResult &result, const ReadBlock &block);
// The replies to BlockRequests, each value taken out of its block and decoded.
MeterSamples SamplesOfBlocks(const QString &meterName, const MeterProfile &profile,
                             const std::vector<ReadBlock> &blocks, std::vector<ExchangeResult> &results);

// The read that steps the line before a request of this plan after a reply
// that never came: registers of one block from a value's first to a value's
// last, with the profile's function, of a count no block has, so the meter
// answers it and its reply is no other request's. Empty when no such read
// exists, and for the default meter, which the line's own read suits.
QByteArray SyncFrameOf(const MeterProfile &profile, const std::vector<ReadBlock> &blocks, int address);

// "0x000E+18, 0x0030+4": the reads of a plan, for the log.
QString DescribeBlocks(const std::vector<ReadBlock> &blocks);
