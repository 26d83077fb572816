#include "profiles/meterprofile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxRegister = 0xFFFF;
// Modbus allows no more registers in one read.
constexpr int kMaxReadCount = 125;

const char *const kQuantityKeys[kProfileQuantityCount] = {
    "voltage", "current", "power", "energy", "power_factor", "frequency", "temperature", "work_time", "alarm_flags",
};

std::optional<RegisterType> RegisterTypeFromName(const QString &name)
{
    if (name == QLatin1String("u16"))
        return RegisterType::U16;
    if (name == QLatin1String("s16"))
        return RegisterType::S16;
    if (name == QLatin1String("u32"))
        return RegisterType::U32;
    if (name == QLatin1String("s32"))
        return RegisterType::S32;
    if (name == QLatin1String("float32"))
        return RegisterType::Float32;
    return std::nullopt;
}

std::optional<WordOrder> WordOrderFromName(const QString &name)
{
    if (name == QLatin1String("ABCD"))
        return WordOrder::ABCD;
    if (name == QLatin1String("CDAB"))
        return WordOrder::CDAB;
    return std::nullopt;
}

// A JSON number that is a whole number within [min, max].
bool WholeNumber(const QJsonValue &value, int min, int max, int &out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!(d >= min && d <= max) || d != std::floor(d))
        return false;
    out = static_cast<int>(d);
    return true;
}

// The integer n when scale is 1/n (or -1/n) for a whole n of 2 or more, else 0.
// Dividing by n rounds once, as the meter's own decoders do (raw / 10.0);
// multiplying by 0.1 would round twice and differ in the last bit.
double ReciprocalDivisor(double scale)
{
    if (scale == 0 || !std::isfinite(scale))
        return 0;
    const double inverse = 1.0 / scale;
    const double n = std::round(inverse);
    if (std::abs(n) < 2 || std::abs(inverse - n) > 1e-9 * std::abs(n))
        return 0;
    return n;
}

bool ParseValue(const QString &key, const QJsonValue &json, WordOrder profileOrder, ProfileValue &value,
                QString &error)
{
    if (!json.isObject()) {
        error = QStringLiteral("value \"%1\" is not an object").arg(key);
        return false;
    }
    const QJsonObject o = json.toObject();
    if (!WholeNumber(o.value(QLatin1String("register")), 0, kMaxRegister, value.reg)) {
        error = QStringLiteral("value \"%1\" has no register 0-65535").arg(key);
        return false;
    }
    const QString typeName = o.value(QLatin1String("type")).toString();
    const auto type = RegisterTypeFromName(typeName);
    if (!type) {
        error = QStringLiteral("value \"%1\" has unknown type \"%2\"").arg(key, typeName);
        return false;
    }
    value.type = *type;
    if (value.reg + RegisterCount(value.type) - 1 > kMaxRegister) {
        error = QStringLiteral("value \"%1\" runs past register 65535").arg(key);
        return false;
    }
    value.wordOrder = profileOrder;
    if (o.contains(QLatin1String("wordOrder"))) {
        const QString orderName = o.value(QLatin1String("wordOrder")).toString();
        const auto order = WordOrderFromName(orderName);
        if (!order) {
            error = QStringLiteral("value \"%1\" has unknown word order \"%2\"").arg(key, orderName);
            return false;
        }
        value.wordOrder = *order;
    }
    value.scale = 1;
    if (o.contains(QLatin1String("scale"))) {
        const QJsonValue scale = o.value(QLatin1String("scale"));
        if (!scale.isDouble() || scale.toDouble() == 0 || !std::isfinite(scale.toDouble())) {
            error = QStringLiteral("value \"%1\" has a scale that is no number other than 0").arg(key);
            return false;
        }
        value.scale = scale.toDouble();
    }
    value.countsPerUnit = 1000;
    if (key == QLatin1String("energy") && o.contains(QLatin1String("unit"))) {
        const QString unit = o.value(QLatin1String("unit")).toString();
        if (unit == QLatin1String("kWh")) {
            value.countsPerUnit = 1000;
        } else if (unit == QLatin1String("Wh")) {
            value.countsPerUnit = 1;
        } else {
            error = QStringLiteral("energy has unknown unit \"%1\" (kWh or Wh)").arg(unit);
            return false;
        }
    }
    return true;
}

bool ParseProbe(const QJsonValue &json, const MeterProfile &profile, ProfileProbe &probe, QString &error)
{
    const QJsonObject o = json.toObject();
    const QString key = o.value(QLatin1String("quantity")).toString();
    const auto quantity = ProfileQuantityFromKey(key);
    if (!json.isObject() || !quantity) {
        error = QStringLiteral("probe names unknown quantity \"%1\"").arg(key);
        return false;
    }
    if (!profile.Has(*quantity)) {
        error = QStringLiteral("probe quantity \"%1\" is not among the values").arg(key);
        return false;
    }
    const QJsonValue min = o.value(QLatin1String("min"));
    const QJsonValue max = o.value(QLatin1String("max"));
    if (!min.isDouble() || !max.isDouble() || !(min.toDouble() <= max.toDouble())) {
        error = QStringLiteral("probe needs numbers min <= max");
        return false;
    }
    probe.quantity = *quantity;
    probe.min = min.toDouble();
    probe.max = max.toDouble();
    return true;
}

} // namespace

QString ProfileQuantityKey(ProfileQuantity quantity)
{
    return QLatin1String(kQuantityKeys[static_cast<int>(quantity)]);
}

std::optional<ProfileQuantity> ProfileQuantityFromKey(const QString &key)
{
    for (int i = 0; i < kProfileQuantityCount; ++i) {
        if (key == QLatin1String(kQuantityKeys[i]))
            return static_cast<ProfileQuantity>(i);
    }
    return std::nullopt;
}

int RegisterCount(RegisterType type)
{
    return type == RegisterType::U16 || type == RegisterType::S16 ? 1 : 2;
}

bool MeterProfile::Has(ProfileQuantity quantity) const
{
    return values[static_cast<std::size_t>(quantity)].has_value();
}

const ProfileValue *MeterProfile::Value(ProfileQuantity quantity) const
{
    const auto &value = values[static_cast<std::size_t>(quantity)];
    return value ? &*value : nullptr;
}

bool ParseMeterProfile(const QByteArray &json, MeterProfile &profile, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = document.object();
    MeterProfile made;
    made.id = o.value(QLatin1String("id")).toString().trimmed();
    if (made.id.isEmpty()) {
        error = QStringLiteral("no id");
        return false;
    }
    made.name = o.value(QLatin1String("name")).toString(made.id);
    made.source = o.value(QLatin1String("source")).toString();
    if (o.contains(QLatin1String("function"))) {
        const QJsonValue function = o.value(QLatin1String("function"));
        if (!function.isDouble() || (function.toDouble() != 3 && function.toDouble() != 4)) {
            error = QStringLiteral("function must be 3 or 4");
            return false;
        }
        made.function = static_cast<int>(function.toDouble());
    }
    if (o.contains(QLatin1String("wordOrder"))) {
        const QString orderName = o.value(QLatin1String("wordOrder")).toString();
        const auto order = WordOrderFromName(orderName);
        if (!order) {
            error = QStringLiteral("unknown word order \"%1\" (ABCD or CDAB)").arg(orderName);
            return false;
        }
        made.wordOrder = *order;
    }
    if (o.contains(QLatin1String("maxBlock")) &&
        !WholeNumber(o.value(QLatin1String("maxBlock")), 1, kMaxReadCount, made.maxBlock)) {
        error = QStringLiteral("maxBlock must be a whole number 1-125");
        return false;
    }
    if (o.contains(QLatin1String("maxGap")) &&
        !WholeNumber(o.value(QLatin1String("maxGap")), 0, kMaxReadCount, made.maxGap)) {
        error = QStringLiteral("maxGap must be a whole number 0-125");
        return false;
    }
    made.hasThresholds = o.value(QLatin1String("hasThresholds")).toBool(false);
    made.hasClears = o.value(QLatin1String("hasClears")).toBool(false);

    const QJsonObject values = o.value(QLatin1String("values")).toObject();
    if (values.isEmpty()) {
        error = QStringLiteral("no values");
        return false;
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto quantity = ProfileQuantityFromKey(it.key());
        if (!quantity) {
            error = QStringLiteral("unknown quantity \"%1\"").arg(it.key());
            return false;
        }
        ProfileValue value;
        if (!ParseValue(it.key(), it.value(), made.wordOrder, value, error))
            return false;
        made.values[static_cast<std::size_t>(*quantity)] = value;
    }
    if (o.contains(QLatin1String("probe"))) {
        ProfileProbe probe;
        if (!ParseProbe(o.value(QLatin1String("probe")), made, probe, error))
            return false;
        made.probe = probe;
    }
    profile = made;
    return true;
}

double DecodeProfileValue(const ProfileValue &value, const quint16 *words)
{
    double raw = 0;
    if (value.type == RegisterType::U16) {
        raw = words[0];
    } else if (value.type == RegisterType::S16) {
        raw = static_cast<qint16>(words[0]);
    } else {
        const bool highFirst = value.wordOrder == WordOrder::ABCD;
        const quint32 high = highFirst ? words[0] : words[1];
        const quint32 low = highFirst ? words[1] : words[0];
        const quint32 bits = (high << 16) | low;
        if (value.type == RegisterType::U32) {
            raw = bits;
        } else if (value.type == RegisterType::S32) {
            raw = static_cast<qint32>(bits);
        } else {
            float f;
            static_assert(sizeof(f) == sizeof(bits), "float32 is 32 bits");
            std::memcpy(&f, &bits, sizeof(f));
            raw = f;
        }
    }
    const double divisor = ReciprocalDivisor(value.scale);
    return divisor != 0 ? raw / divisor : raw * value.scale;
}

void EncodeProfileValue(const ProfileValue &value, double decoded, quint16 *words)
{
    const double divisor = ReciprocalDivisor(value.scale);
    const double raw = divisor != 0 ? decoded * divisor : decoded / value.scale;
    quint32 bits = 0;
    auto clamped = [raw](double low, double high) {
        return std::isnan(raw) ? 0.0 : std::clamp(std::round(raw), low, high);
    };
    switch (value.type) {
    case RegisterType::U16:
        words[0] = static_cast<quint16>(clamped(0, 0xFFFF));
        return;
    case RegisterType::S16:
        words[0] = static_cast<quint16>(static_cast<qint16>(clamped(-32768, 32767)));
        return;
    case RegisterType::U32:
        bits = static_cast<quint32>(clamped(0, 4294967295.0));
        break;
    case RegisterType::S32:
        bits = static_cast<quint32>(static_cast<qint32>(clamped(-2147483648.0, 2147483647.0)));
        break;
    case RegisterType::Float32: {
        const float f = static_cast<float>(raw);
        std::memcpy(&bits, &f, sizeof(bits));
        break;
    }
    }
    const auto high = static_cast<quint16>(bits >> 16);
    const auto low = static_cast<quint16>(bits & 0xFFFF);
    const bool highFirst = value.wordOrder == WordOrder::ABCD;
    words[0] = highFirst ? high : low;
    words[1] = highFirst ? low : high;
}

std::optional<qint32> EnergyCounts(const ProfileValue &energy, double decoded)
{
    const double counts = std::round(decoded * energy.countsPerUnit);
    if (!std::isfinite(counts) || counts < 0 || counts > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(counts);
}

std::vector<ReadBlock> PlanReads(const MeterProfile &profile)
{
    std::vector<ReadBlock> spans; // one per value, as first and count
    for (const auto &value : profile.values) {
        if (value)
            spans.push_back({value->reg, RegisterCount(value->type)});
    }
    std::sort(spans.begin(), spans.end(), [](const ReadBlock &a, const ReadBlock &b) {
        return a.first != b.first ? a.first < b.first : a.count > b.count;
    });
    const int maxBlock = std::max(1, profile.maxBlock);
    std::vector<ReadBlock> blocks;
    for (const ReadBlock &span : spans) {
        if (!blocks.empty()) {
            ReadBlock &last = blocks.back();
            const int end = last.first + last.count;
            const int gap = span.first - end;
            const int newEnd = std::max(end, span.first + span.count);
            if (gap <= profile.maxGap && newEnd - last.first <= maxBlock) {
                last.count = newEnd - last.first;
                continue;
            }
        }
        blocks.push_back(span);
    }
    return blocks;
}

const quint16 *WordsOf(const ReadBlock &block, const QVector<quint16> &words, const ProfileValue &value)
{
    const int offset = value.reg - block.first;
    const int count = RegisterCount(value.type);
    if (offset < 0 || offset + count > block.count || offset + count > words.size())
        return nullptr;
    return words.constData() + offset;
}
