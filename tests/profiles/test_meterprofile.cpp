#include "profiles/meterprofile.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

Q_DECLARE_METATYPE(RegisterType)
Q_DECLARE_METATYPE(WordOrder)
Q_DECLARE_METATYPE(std::vector<ReadBlock>)

namespace {

ProfileValue MakeValue(int reg, RegisterType type, WordOrder order = WordOrder::ABCD, double scale = 1)
{
    ProfileValue value;
    value.reg = reg;
    value.type = type;
    value.wordOrder = order;
    value.scale = scale;
    return value;
}

quint32 FloatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// A profile with one value per entry of regs (as voltage, current, ... in order),
// each of the type given.
MeterProfile ProfileOf(const QVector<QPair<int, RegisterType>> &regs, int maxBlock, int maxGap)
{
    MeterProfile profile;
    profile.id = QStringLiteral("t");
    profile.maxBlock = maxBlock;
    profile.maxGap = maxGap;
    for (int i = 0; i < regs.size(); ++i)
        profile.values[static_cast<std::size_t>(i)] = MakeValue(regs[i].first, regs[i].second);
    return profile;
}

QByteArray ValidJson(const QString &values = QStringLiteral(R"({"voltage": {"register": 0, "type": "float32"}})"))
{
    return QStringLiteral(R"({"id": "x", "function": 4, "values": %1})").arg(values).toUtf8();
}

} // namespace

class TestMeterProfile : public QObject {
    Q_OBJECT

private slots:
    void DecodesEveryTypeAndWordOrder_data();
    void DecodesEveryTypeAndWordOrder();
    void FloatNanAndInfinityComeOutAsTheyAre();
    void EncodeIsTheInverseOfDecode_data();
    void EncodeIsTheInverseOfDecode();
    void EnergyCountsEdges_data();
    void EnergyCountsEdges();
    void PlanReads_data();
    void PlanReads();
    void WordsOfFindsAValueInItsBlock();
    void ParsesTheFullForm();
    void ParseRefusals_data();
    void ParseRefusals();
    void QuantityKeysRoundTrip();
};

void TestMeterProfile::DecodesEveryTypeAndWordOrder_data()
{
    QTest::addColumn<RegisterType>("type");
    QTest::addColumn<WordOrder>("order");
    QTest::addColumn<double>("scale");
    QTest::addColumn<quint16>("w0");
    QTest::addColumn<quint16>("w1");
    QTest::addColumn<double>("expected");

    QTest::newRow("u16") << RegisterType::U16 << WordOrder::ABCD << 1.0 << quint16(0xFFFE) << quint16(0) << 65534.0;
    QTest::newRow("u16 tenths") << RegisterType::U16 << WordOrder::ABCD << 0.1 << quint16(2203) << quint16(0)
                                << 2203 / 10.0;
    // 3 x 0.1 is 0.30000000000000004; the meter's decoders give 3 / 10.0.
    QTest::newRow("u16 tenths, exact quotient") << RegisterType::U16 << WordOrder::ABCD << 0.1 << quint16(3)
                                                << quint16(0) << 0.3;
    QTest::newRow("s16 negative") << RegisterType::S16 << WordOrder::ABCD << 1.0 << quint16(0xFFFE) << quint16(0)
                                  << -2.0;
    QTest::newRow("s16 hundredths") << RegisterType::S16 << WordOrder::ABCD << 0.01 << quint16(0xFF9C) << quint16(0)
                                    << -100 / 100.0;
    QTest::newRow("u32 ABCD") << RegisterType::U32 << WordOrder::ABCD << 1.0 << quint16(0x0001) << quint16(0x0002)
                              << 65538.0;
    QTest::newRow("u32 CDAB") << RegisterType::U32 << WordOrder::CDAB << 1.0 << quint16(0x0002) << quint16(0x0001)
                              << 65538.0;
    QTest::newRow("u32 top bit is no sign") << RegisterType::U32 << WordOrder::ABCD << 1.0 << quint16(0xFFFF)
                                            << quint16(0xFFFF) << 4294967295.0;
    QTest::newRow("s32 negative ABCD") << RegisterType::S32 << WordOrder::ABCD << 1.0 << quint16(0xFFFF)
                                       << quint16(0xFFFE) << -2.0;
    QTest::newRow("s32 negative CDAB") << RegisterType::S32 << WordOrder::CDAB << 1.0 << quint16(0xFFFE)
                                       << quint16(0xFFFF) << -2.0;
    QTest::newRow("s32 most negative") << RegisterType::S32 << WordOrder::ABCD << 1.0 << quint16(0x8000)
                                       << quint16(0x0000) << -2147483648.0;
    QTest::newRow("s32 thousandths") << RegisterType::S32 << WordOrder::CDAB << 0.001 << quint16(0xFC18)
                                     << quint16(0xFFFF) << -1000 / 1000.0;
    // 230.5 = 0x43668000
    QTest::newRow("float32 ABCD") << RegisterType::Float32 << WordOrder::ABCD << 1.0 << quint16(0x4366)
                                  << quint16(0x8000) << 230.5;
    QTest::newRow("float32 CDAB") << RegisterType::Float32 << WordOrder::CDAB << 1.0 << quint16(0x8000)
                                  << quint16(0x4366) << 230.5;
    QTest::newRow("float32 negative, scaled") << RegisterType::Float32 << WordOrder::ABCD << 1000.0
                                              << quint16(0xBF80) << quint16(0x0000) << -1000.0;
    QTest::newRow("float32 in tenths") << RegisterType::Float32 << WordOrder::ABCD << 0.1 << quint16(0x4366)
                                       << quint16(0x8000) << 230.5 / 10.0;
}

void TestMeterProfile::DecodesEveryTypeAndWordOrder()
{
    QFETCH(RegisterType, type);
    QFETCH(WordOrder, order);
    QFETCH(double, scale);
    QFETCH(quint16, w0);
    QFETCH(quint16, w1);
    QFETCH(double, expected);
    const quint16 words[2] = {w0, w1};
    // Exact: a scale of 1/n must give what raw / n gives, to the last bit.
    QCOMPARE(DecodeProfileValue(MakeValue(0, type, order, scale), words), expected);
}

void TestMeterProfile::FloatNanAndInfinityComeOutAsTheyAre()
{
    const ProfileValue value = MakeValue(0, RegisterType::Float32, WordOrder::ABCD, 1);
    const quint16 nan[2] = {0x7FC0, 0x0000};
    const quint16 plusInf[2] = {0x7F80, 0x0000};
    const quint16 minusInf[2] = {0xFF80, 0x0000};
    QVERIFY(std::isnan(DecodeProfileValue(value, nan)));
    QCOMPARE(DecodeProfileValue(value, plusInf), std::numeric_limits<double>::infinity());
    QCOMPARE(DecodeProfileValue(value, minusInf), -std::numeric_limits<double>::infinity());
}

void TestMeterProfile::EncodeIsTheInverseOfDecode_data()
{
    QTest::addColumn<RegisterType>("type");
    QTest::addColumn<WordOrder>("order");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("decoded");

    QTest::newRow("u16 tenths") << RegisterType::U16 << WordOrder::ABCD << 0.1 << 220.3 << 2203 / 10.0;
    QTest::newRow("u16 clamped at 0") << RegisterType::U16 << WordOrder::ABCD << 1.0 << -5.0 << 0.0;
    QTest::newRow("s16 clamped") << RegisterType::S16 << WordOrder::ABCD << 1.0 << -40000.0 << -32768.0;
    QTest::newRow("s32 CDAB negative") << RegisterType::S32 << WordOrder::CDAB << 0.001 << -1.234 << -1234 / 1000.0;
    QTest::newRow("u32 ABCD") << RegisterType::U32 << WordOrder::ABCD << 0.1 << 100000.5 << 1000005 / 10.0;
    QTest::newRow("float32 CDAB") << RegisterType::Float32 << WordOrder::CDAB << 1.0 << 49.98
                                  << static_cast<double>(49.98f);
}

void TestMeterProfile::EncodeIsTheInverseOfDecode()
{
    QFETCH(RegisterType, type);
    QFETCH(WordOrder, order);
    QFETCH(double, scale);
    QFETCH(double, value);
    QFETCH(double, decoded);
    const ProfileValue profileValue = MakeValue(0, type, order, scale);
    quint16 words[2] = {0xAAAA, 0xAAAA};
    EncodeProfileValue(profileValue, value, words);
    QCOMPARE(DecodeProfileValue(profileValue, words), decoded);
    if (type == RegisterType::Float32) {
        const quint32 bits = FloatBits(static_cast<float>(value));
        const quint16 high = order == WordOrder::ABCD ? words[0] : words[1];
        QCOMPARE(high, static_cast<quint16>(bits >> 16));
    }
}

void TestMeterProfile::EnergyCountsEdges_data()
{
    QTest::addColumn<double>("countsPerUnit");
    QTest::addColumn<double>("decoded");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("counts");

    QTest::newRow("kWh to counts") << 1000.0 << 12.345 << false << 12345;
    QTest::newRow("kWh float rounding") << 1000.0 << static_cast<double>(12.345f) << false << 12345;
    QTest::newRow("Wh are counts") << 1.0 << 12345.0 << false << 12345;
    QTest::newRow("zero") << 1000.0 << 0.0 << false << 0;
    QTest::newRow("largest count") << 1.0 << 2147483647.0 << false << 2147483647;
    QTest::newRow("beyond a signed 32-bit count") << 1000.0 << 2147483.648 << true << 0;
    QTest::newRow("negative") << 1000.0 << -0.002 << true << 0;
    QTest::newRow("NaN") << 1000.0 << std::numeric_limits<double>::quiet_NaN() << true << 0;
    QTest::newRow("infinite") << 1.0 << std::numeric_limits<double>::infinity() << true << 0;
    QTest::newRow("minus infinite") << 1.0 << -std::numeric_limits<double>::infinity() << true << 0;
}

void TestMeterProfile::EnergyCountsEdges()
{
    QFETCH(double, countsPerUnit);
    QFETCH(double, decoded);
    QFETCH(bool, held);
    QFETCH(int, counts);
    ProfileValue energy = MakeValue(0, RegisterType::Float32);
    energy.countsPerUnit = countsPerUnit;
    const std::optional<qint32> result = EnergyCounts(energy, decoded);
    QCOMPARE(!result.has_value(), held);
    if (result)
        QCOMPARE(*result, counts);
}

void TestMeterProfile::PlanReads_data()
{
    using Regs = QVector<QPair<int, RegisterType>>;
    const RegisterType w16 = RegisterType::U16;
    const RegisterType w32 = RegisterType::Float32;
    QTest::addColumn<Regs>("regs");
    QTest::addColumn<int>("maxBlock");
    QTest::addColumn<int>("maxGap");
    QTest::addColumn<std::vector<ReadBlock>>("expected");

    QTest::newRow("adjacent, one read") << Regs{{0, w32}, {2, w32}, {4, w16}} << 40 << 0
                                        << std::vector<ReadBlock>{{0, 5}};
    QTest::newRow("gap just within maxGap") << Regs{{0, w32}, {6, w32}} << 40 << 4 << std::vector<ReadBlock>{{0, 8}};
    QTest::newRow("gap just beyond maxGap") << Regs{{0, w32}, {7, w32}} << 40 << 4
                                            << std::vector<ReadBlock>{{0, 2}, {7, 2}};
    QTest::newRow("exactly maxBlock") << Regs{{10, w16}, {19, w16}} << 10 << 8 << std::vector<ReadBlock>{{10, 10}};
    QTest::newRow("one past maxBlock") << Regs{{10, w16}, {20, w16}} << 10 << 9
                                       << std::vector<ReadBlock>{{10, 1}, {20, 1}};
    QTest::newRow("32-bit value straddling the block limit")
        << Regs{{0, w32}, {2, w32}, {4, w32}} << 5 << 0 << std::vector<ReadBlock>{{0, 4}, {4, 2}};
    QTest::newRow("maxBlock 1: one read per value, 32-bit kept whole")
        << Regs{{0, w16}, {1, w32}, {3, w16}} << 1 << 10 << std::vector<ReadBlock>{{0, 1}, {1, 2}, {3, 1}};
    QTest::newRow("unsorted input, register order out") << Regs{{72, w32}, {0, w32}, {70, w32}, {6, w32}} << 40 << 8
                                                        << std::vector<ReadBlock>{{0, 8}, {70, 4}};
    QTest::newRow("overlapping values share a read") << Regs{{5, w32}, {6, w16}} << 2 << 0
                                                     << std::vector<ReadBlock>{{5, 2}};
    QTest::newRow("sdm120-like") << Regs{{0, w32}, {6, w32}, {12, w32}, {30, w32}, {70, w32}, {72, w32}} << 40 << 8
                                 << std::vector<ReadBlock>{{0, 14}, {30, 2}, {70, 4}};
    QTest::newRow("the meter's own map, 0x0E-0x1F as one read")
        << Regs{{0x0E, w16},   {0x0F, RegisterType::S32}, {0x11, RegisterType::U32},
                {0x17, RegisterType::S32}, {0x19, w16}, {0x1A, w16}, {0x1D, w16}, {0x1E, w16}, {0x1F, w16}}
        << 18 << 4 << std::vector<ReadBlock>{{0x0E, 18}};
    QTest::newRow("last register of the map") << Regs{{65534, w32}} << 40 << 0
                                              << std::vector<ReadBlock>{{65534, 2}};
}

void TestMeterProfile::PlanReads()
{
    using Regs = QVector<QPair<int, RegisterType>>;
    QFETCH(Regs, regs);
    QFETCH(int, maxBlock);
    QFETCH(int, maxGap);
    QFETCH(std::vector<ReadBlock>, expected);
    // The plan must be regs-per-quantity agnostic: fill the quantities in order.
    QVERIFY(regs.size() <= kProfileQuantityCount);
    const std::vector<ReadBlock> plan = ::PlanReads(ProfileOf(regs, maxBlock, maxGap));
    QCOMPARE(plan.size(), expected.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        QCOMPARE(plan[i].first, expected[i].first);
        QCOMPARE(plan[i].count, expected[i].count);
    }
}

void TestMeterProfile::WordsOfFindsAValueInItsBlock()
{
    const ReadBlock block{10, 4};
    const QVector<quint16> words{1, 2, 3, 4};
    QCOMPARE(WordsOf(block, words, MakeValue(12, RegisterType::U32)), words.constData() + 2);
    QVERIFY(WordsOf(block, words, MakeValue(13, RegisterType::U32)) == nullptr); // runs past the block
    QVERIFY(WordsOf(block, words, MakeValue(9, RegisterType::U16)) == nullptr);  // before it
    // A short reply holds fewer words than the block asked for.
    QVERIFY(WordsOf(block, QVector<quint16>{1, 2}, MakeValue(12, RegisterType::U16)) == nullptr);
}

void TestMeterProfile::ParsesTheFullForm()
{
    const QByteArray json = R"({"id": "sdm120", "name": "Eastron SDM120", "source": "manual V1", "function": 4,
        "wordOrder": "ABCD", "maxBlock": 40, "maxGap": 8, "extra": [1, 2],
        "probe": {"quantity": "voltage", "min": 80, "max": 300},
        "values": {"voltage": {"register": 0, "type": "float32", "scale": 1, "note": "ignored"},
                   "current": {"register": 6, "type": "s32", "wordOrder": "CDAB", "scale": 0.001},
                   "energy": {"register": 72, "type": "float32", "scale": 1, "unit": "Wh"},
                   "alarm_flags": {"register": 9, "type": "u16"}}})";
    MeterProfile profile;
    QString error;
    QVERIFY2(ParseMeterProfile(json, profile, error), qPrintable(error));
    QCOMPARE(profile.id, QStringLiteral("sdm120"));
    QCOMPARE(profile.name, QStringLiteral("Eastron SDM120"));
    QCOMPARE(profile.source, QStringLiteral("manual V1"));
    QCOMPARE(profile.function, 4);
    QCOMPARE(profile.maxBlock, 40);
    QCOMPARE(profile.maxGap, 8);
    QVERIFY(profile.probe.has_value());
    QCOMPARE(profile.probe->quantity, ProfileQuantity::Voltage);
    QCOMPARE(profile.probe->max, 300.0);
    QVERIFY(!profile.hasThresholds);
    QVERIFY(!profile.Has(ProfileQuantity::Power));
    QVERIFY(profile.Value(ProfileQuantity::Power) == nullptr);
    const ProfileValue *current = profile.Value(ProfileQuantity::Current);
    QVERIFY(current != nullptr);
    QCOMPARE(current->reg, 6);
    QCOMPARE(current->type, RegisterType::S32);
    QCOMPARE(current->wordOrder, WordOrder::CDAB);
    QCOMPARE(current->scale, 0.001);
    QCOMPARE(profile.Value(ProfileQuantity::Voltage)->wordOrder, WordOrder::ABCD);
    QCOMPARE(profile.Value(ProfileQuantity::Energy)->countsPerUnit, 1.0);
    QCOMPARE(profile.Value(ProfileQuantity::AlarmFlags)->scale, 1.0);
}

void TestMeterProfile::ParseRefusals_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");

    QTest::newRow("bad JSON") << QByteArray(R"({"id": "x",)") << QStringLiteral("not JSON");
    QTest::newRow("an array") << QByteArray("[1]") << QStringLiteral("not a JSON object");
    QTest::newRow("missing id") << QByteArray(R"({"values": {"voltage": {"register": 0, "type": "u16"}}})")
                                << QStringLiteral("no id");
    QTest::newRow("missing values") << QByteArray(R"({"id": "x"})") << QStringLiteral("no values");
    QTest::newRow("empty values") << ValidJson(QStringLiteral("{}")) << QStringLiteral("no values");
    QTest::newRow("unknown type") << ValidJson(QStringLiteral(R"({"voltage": {"register": 0, "type": "float64"}})"))
                                  << QStringLiteral("unknown type \"float64\"");
    QTest::newRow("unknown word order")
        << QByteArray(R"({"id": "x", "wordOrder": "BADC", "values": {"voltage": {"register": 0, "type": "u16"}}})")
        << QStringLiteral("unknown word order \"BADC\"");
    QTest::newRow("unknown value word order")
        << ValidJson(QStringLiteral(R"({"current": {"register": 0, "type": "u32", "wordOrder": "DCBA"}})"))
        << QStringLiteral("unknown word order \"DCBA\"");
    QTest::newRow("bad function")
        << QByteArray(R"({"id": "x", "function": 6, "values": {"voltage": {"register": 0, "type": "u16"}}})")
        << QStringLiteral("function must be 3 or 4");
    QTest::newRow("unknown quantity key")
        << ValidJson(QStringLiteral(R"({"reactive_power": {"register": 0, "type": "u16"}})"))
        << QStringLiteral("unknown quantity \"reactive_power\"");
    QTest::newRow("register out of range")
        << ValidJson(QStringLiteral(R"({"voltage": {"register": 70000, "type": "u16"}})"))
        << QStringLiteral("no register 0-65535");
    QTest::newRow("32-bit value past the last register")
        << ValidJson(QStringLiteral(R"({"voltage": {"register": 65535, "type": "u32"}})"))
        << QStringLiteral("runs past register 65535");
    QTest::newRow("zero scale") << ValidJson(QStringLiteral(R"({"voltage": {"register": 0, "type": "u16", "scale": 0}})"))
                                << QStringLiteral("scale");
    QTest::newRow("unknown energy unit")
        << ValidJson(QStringLiteral(R"({"energy": {"register": 0, "type": "u32", "unit": "MWh"}})"))
        << QStringLiteral("unknown unit \"MWh\"");
    QTest::newRow("maxBlock beyond a Modbus read")
        << QByteArray(R"({"id": "x", "maxBlock": 126, "values": {"voltage": {"register": 0, "type": "u16"}}})")
        << QStringLiteral("maxBlock");
    QTest::newRow("probe of a missing value")
        << QByteArray(R"({"id": "x", "probe": {"quantity": "frequency", "min": 45, "max": 65},
                         "values": {"voltage": {"register": 0, "type": "u16"}}})")
        << QStringLiteral("not among the values");
    QTest::newRow("probe min above max")
        << QByteArray(R"({"id": "x", "probe": {"quantity": "voltage", "min": 300, "max": 80},
                         "values": {"voltage": {"register": 0, "type": "u16"}}})")
        << QStringLiteral("min <= max");
}

void TestMeterProfile::ParseRefusals()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    MeterProfile profile;
    profile.id = QStringLiteral("untouched");
    QString error;
    QVERIFY(!ParseMeterProfile(json, profile, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(profile.id, QStringLiteral("untouched"));
}

void TestMeterProfile::QuantityKeysRoundTrip()
{
    for (int i = 0; i < kProfileQuantityCount; ++i) {
        const auto quantity = static_cast<ProfileQuantity>(i);
        QCOMPARE(ProfileQuantityFromKey(ProfileQuantityKey(quantity)), std::optional<ProfileQuantity>(quantity));
    }
    QCOMPARE(ProfileQuantityKey(ProfileQuantity::PowerFactor), QStringLiteral("power_factor"));
    QCOMPARE(ProfileQuantityKey(ProfileQuantity::AlarmFlags), QStringLiteral("alarm_flags"));
    QVERIFY(!ProfileQuantityFromKey(QStringLiteral("Voltage")).has_value());
}

QTEST_GUILESS_MAIN(TestMeterProfile)
#include "test_meterprofile.moc"
