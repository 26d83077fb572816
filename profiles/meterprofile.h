#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

// A meter model as data: where each quantity sits in its registers, how it is
// encoded, and how its registers may be read together. Built-in models come
// from the program's resources, the user's from <data folder>/profiles/*.json.

// The quantities the program knows, in the order of their JSON keys.
enum class ProfileQuantity {
    Voltage,
    Current,
    Power,
    Energy,
    PowerFactor,
    Frequency,
    Temperature,
    WorkTime,
    AlarmFlags,
};
constexpr int kProfileQuantityCount = 9;

// "voltage", "current", "power", "energy", "power_factor", "frequency",
// "temperature", "work_time", "alarm_flags"; and back.
QString ProfileQuantityKey(ProfileQuantity quantity);
std::optional<ProfileQuantity> ProfileQuantityFromKey(const QString &key);

enum class RegisterType { U16, S16, U32, S32, Float32 };
// ABCD: high word in the first register; CDAB: low word first.
enum class WordOrder { ABCD, CDAB };

// 1 for the 16-bit types, 2 for the 32-bit ones.
int RegisterCount(RegisterType type);

struct ProfileValue {
    int reg = 0; // first register, 0-65535
    RegisterType type = RegisterType::U16;
    WordOrder wordOrder = WordOrder::ABCD;
    double scale = 1; // value = raw x scale
    // Energy only: 0.001 kWh counts per unit of raw x scale (1000 for kWh, 1 for Wh).
    double countsPerUnit = 1000;
};

// The scan's plausibility check: a quantity read must fall in [min, max].
struct ProfileProbe {
    ProfileQuantity quantity = ProfileQuantity::Voltage;
    double min = 0;
    double max = 0;
};

struct MeterProfile {
    QString id;
    QString name;
    QString source; // the maker's manual and its version
    int function = 3; // 3: holding registers, 4: input registers
    WordOrder wordOrder = WordOrder::ABCD;
    int maxBlock = 1; // registers per read; 1: one read per value
    int maxGap = 0;   // unused registers a read may span
    std::optional<ProfileProbe> probe;
    std::array<std::optional<ProfileValue>, kProfileQuantityCount> values;
    // The built-in "default" meter alone: its alarm thresholds, its two clear
    // commands, and its fixed per-value frames when a block read is refused.
    bool hasThresholds = false;
    bool hasClears = false;

    [[nodiscard]] bool Has(ProfileQuantity quantity) const;
    // Null when the meter has no such value.
    [[nodiscard]] const ProfileValue *Value(ProfileQuantity quantity) const;
};

inline const QString kDefaultProfileId = QStringLiteral("default");

// The JSON form of a profile (docs/PROFILES.md); false, with the reason in
// error and profile untouched, for a text that does not parse, lacks id or
// values, or names an unknown type, word order, function, unit or quantity,
// or a register, scale, maxBlock, maxGap or probe out of range.
bool ParseMeterProfile(const QByteArray &json, MeterProfile &profile, QString &error);

// raw x scale of one value from its registers, words[0] being its first.
// A float's NaN or infinity comes out as it is: callers decide. A scale of
// 1/n divides by n, so 0.1 gives raw / 10.0 to the last bit.
double DecodeProfileValue(const ProfileValue &value, const quint16 *words);
// The inverse, for a simulated meter: the registers that decode to the
// nearest value the type holds (integers rounded and clamped to their range).
void EncodeProfileValue(const ProfileValue &value, double decoded, quint16 *words);
// An energy value in the accounting's 0.001 kWh counts (x countsPerUnit,
// rounded to the nearest count); empty when it is not finite, negative, or
// beyond a signed 32-bit count.
std::optional<qint32> EnergyCounts(const ProfileValue &energy, double decoded);

// One read of `count` registers from `first`.
struct ReadBlock {
    int first = 0;
    int count = 0;
    bool operator==(const ReadBlock &o) const { return first == o.first && count == o.count; }
};

// The fewest reads covering every value of the profile, in register order:
// a read grows while it stays within maxBlock registers and the unused
// registers it would span stay within maxGap. A value is never split, so a
// 32-bit value is one read of 2 even when maxBlock is 1.
std::vector<ReadBlock> PlanReads(const MeterProfile &profile);
// The value's registers inside a block's reply words, or null when the block
// does not hold all of them.
const quint16 *WordsOf(const ReadBlock &block, const QVector<quint16> &words, const ProfileValue &value);

// <data folder>/profiles, where the user's own profiles are read from.
QString UserProfileFolder();

// Every profile the program knows. Thread-safe; profiles are handed out as copies.
class ProfileRegistry {
public:
    static ProfileRegistry *GetInstance();

    // Holds the built-ins from the start; Load adds the user's.
    // The built-ins, then every *.json of the folder (which may not exist).
    // A file that does not parse, or reuses an id already known, is refused:
    // "<file name>: <reason>" logged and kept in Refusals(); the others load.
    void Load(const QString &userFolder);
    [[nodiscard]] std::optional<MeterProfile> Find(const QString &id) const;
    // Built-ins first ("default" first of all), then the user's, by id.
    [[nodiscard]] QList<MeterProfile> All() const;
    [[nodiscard]] QStringList Refusals() const;

    ProfileRegistry(const ProfileRegistry &) = delete;
    ProfileRegistry &operator=(const ProfileRegistry &) = delete;

private:
    ProfileRegistry();

    mutable std::mutex m_mutex;
    QList<MeterProfile> m_profiles;
    QStringList m_refusals;
};
