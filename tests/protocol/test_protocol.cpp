#include "protocol/modbusframe.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/responsedecoder.h"

#include <QDateTime>
#include <QVariantList>
#include "support/framebytes.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>

namespace {

QByteArray Frame(const std::uint8_t *bytes, int length)
{
    return length > 0 ? QByteArray(reinterpret_cast<const char *>(bytes), length) : QByteArray();
}

std::unique_ptr<Request> MakeRequest(int type, double value)
{
    switch (type) {
    case kWriteVoltageWarningThreshold: {
        auto r = std::make_unique<WriteVoltageWarningThresholdRequest>();
        r->SetValue(static_cast<int>(value));
        return r;
    }
    case kWriteTemperatureWarningThreshold: {
        auto r = std::make_unique<WriteTemperatureWarningThresholdRequest>();
        r->SetValue(static_cast<int>(value));
        return r;
    }
    case kWriteCurrentWarningThreshold: {
        auto r = std::make_unique<WriteCurrentWarningThresholdRequest>();
        r->SetValue(value);
        return r;
    }
    case kWriteEnergyWarningThreshold: {
        auto r = std::make_unique<WriteEnergyWarningThresholdRequest>();
        r->SetValue(value);
        return r;
    }
    case kWritePowerWarningThreshold: {
        auto r = std::make_unique<WritePowerWarningThresholdRequest>();
        r->SetValue(value);
        return r;
    }
    case kWriteWorkTimeThreshold: {
        auto r = std::make_unique<WriteWorkTimeThresholdRequest>();
        r->SetValue(value);
        return r;
    }
    default: return MakeQuery(type);
    }
}

const std::type_info &ResponseClassOf(int type)
{
    switch (type) {
    case kQueryVoltage: return typeid(QueryVoltageResponse);
    case kQueryCurrent: return typeid(QueryCurrentResponse);
    case kQueryPower: return typeid(QueryPowerResponse);
    case kQueryEnergy: return typeid(QueryEnergyResponse);
    case kQueryWorkTime: return typeid(QueryWorkTimeResponse);
    case kQueryPowerFactor: return typeid(QueryPowerFactorResponse);
    case kQueryTemperament: return typeid(QueryTemperamentResponse);
    case kQueryFrequency: return typeid(QueryFrequencyResponse);
    case kQueryWarningThreshold: return typeid(QueryWarningThresholdResponse);
    case kQueryWarning: return typeid(QueryWarningResponse);
    case kWriteVoltageWarningThreshold: return typeid(WriteVoltageWarningThresholdResponse);
    case kWriteCurrentWarningThreshold: return typeid(WriteCurrentWarningThresholdResponse);
    case kWriteEnergyWarningThreshold: return typeid(WriteEnergyWarningThresholdResponse);
    case kWritePowerWarningThreshold: return typeid(WritePowerWarningThresholdResponse);
    case kWriteTemperatureWarningThreshold: return typeid(WriteTemperatureWarningThresholdResponse);
    case kWriteWorkTimeThreshold: return typeid(WriteWorkTimeThresholdResponse);
    case kClearWorkTime: return typeid(ClearWorkTimeResponse);
    case kClearEnergy: return typeid(ClearEnergyResponse);
    default: return typeid(void);
    }
}

template <typename T>
bool AppendValueOf(const Response *r, QVariantList &out)
{
    if (const auto *v = dynamic_cast<const T *>(r)) {
        out << QVariant::fromValue(v->GetValue());
        return true;
    }
    return false;
}

// Every value a response carries, in getter order.
QVariantList ValuesOf(const Response *r)
{
    QVariantList out;
    if (AppendValueOf<QueryVoltageResponse>(r, out) || AppendValueOf<QueryCurrentResponse>(r, out)
        || AppendValueOf<QueryPowerResponse>(r, out) || AppendValueOf<QueryEnergyResponse>(r, out)
        || AppendValueOf<QueryWorkTimeResponse>(r, out) || AppendValueOf<QueryPowerFactorResponse>(r, out)
        || AppendValueOf<QueryTemperamentResponse>(r, out) || AppendValueOf<QueryFrequencyResponse>(r, out)) {
        return out;
    }
    if (const auto *t = dynamic_cast<const QueryWarningThresholdResponse *>(r)) {
        return {t->GetTemperature(), t->GetVoltage(), t->GetCurrent(),
                t->GetPower(),       t->GetWorkTimeMinutes(), t->GetEnergy()};
    }
    if (const auto *w = dynamic_cast<const QueryWarningResponse *>(r)) {
        return {w->IsOverVoltage(),     w->IsOverCurrent(),     w->IsOverPower(),
                w->IsOverEnergy(),      w->IsOverTemperature(), w->IsOverWorkTime()};
    }
    if (const auto *c = dynamic_cast<const ClearWorkTimeResponse *>(r)) {
        return {c->IsSuccess()};
    }
    if (const auto *c = dynamic_cast<const ClearEnergyResponse *>(r)) {
        return {c->IsSuccess()};
    }
    return out;
}

std::uint8_t RegisterOfWrite(int type)
{
    switch (type) {
    case kWriteVoltageWarningThreshold: return 0x33;
    case kWriteCurrentWarningThreshold: return 0x34;
    case kWriteEnergyWarningThreshold: return 0x3A;
    case kWritePowerWarningThreshold: return 0x36;
    case kWriteTemperatureWarningThreshold: return 0x32;
    default: return 0x38;
    }
}

// Body (without CRC) of a well-formed reply of each read type; data bytes arbitrary.
QByteArray ReadReplyBody(int type)
{
    switch (type) {
    case kQueryCurrent:
    case kQueryPower:
    case kQueryEnergy: return Hex("020304 1234 0001");
    case kQueryWarningThreshold: return Hex("020314 0050 0898 13880000 0fa00000 00820000 0bb80000");
    default: return Hex("020302 0123");
    }
}

const int kReadTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const int kWriteTypes[] = {100, 101, 102, 103, 104, 105};

QByteArray WriteReply(int type)
{
    return WithRtuCrc(QByteArray("\x02\x10\x00", 3) + char(RegisterOfWrite(type)) + QByteArray(1, '\0'));
}

QByteArray ExceptionReply(int type)
{
    const char function = type <= kQueryWarning ? '\x83' : '\x90';
    return WithRtuCrc(QByteArray("\x02", 1) + function + '\x02');
}

QByteArray ThresholdBlockWithWorkTime(std::uint32_t raw)
{
    std::uint8_t bytes[4];
    EncodeUint32Registers(raw, bytes);
    return WithRtuCrc(Hex("020314 0050 0898 13880000 0fa00000") + Frame(bytes, 4) + Hex("0bb80000"));
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private slots:
    void crcCheckValue();
    void crcOfWriteReplies_data();
    void crcOfWriteReplies();
    void registerLayout_data();
    void registerLayout();
    void requestFrames_data();
    void requestFrames();
    void requestRefusals_data();
    void requestRefusals();
    void sixteenBitSetValueKeepsLowBits();
    void voltageTenthsWrittenAsTheyAre_data();
    void voltageTenthsWrittenAsTheyAre();
    void workTimeSetValue();
    void realThresholdScaling_data();
    void realThresholdScaling();
    void workTimeBuilder_data();
    void workTimeBuilder();
    void builderCapacity_data();
    void builderCapacity();
    void decodeAccepted_data();
    void decodeAccepted();
    void decodeRejected_data();
    void decodeRejected();
    void decodeClear_data();
    void decodeClear();
    void cloneKeepsClassAndValues_data();
    void cloneKeepsClassAndValues();
    void readRegistersFrames_data();
    void readRegistersFrames();
    void readRegistersRefusals_data();
    void readRegistersRefusals();
    void decodeRegisterBlock_data();
    void decodeRegisterBlock();
    void decodeRegisterBlockRejected_data();
    void decodeRegisterBlockRejected();
};

void TestProtocol::crcCheckValue()
{
    const QByteArray text("123456789");
    QCOMPARE(ModbusCrc16(reinterpret_cast<const std::uint8_t *>(text.constData()), 9), std::uint16_t(0x4B37));
    QCOMPARE(ModbusCrc16(nullptr, 0), std::uint16_t(0xFFFF));
}

// The decoder compares fixed pairs; they must be the CRC of the reply's first five bytes.
void TestProtocol::crcOfWriteReplies_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("pair");
    QTest::newRow("0x0033") << Hex("0210003300") << Hex("4df0");
    QTest::newRow("0x0034") << Hex("0210003400") << Hex("4fc0");
    QTest::newRow("0x003A") << Hex("0210003a00") << Hex("4ba0");
    QTest::newRow("0x0036") << Hex("0210003600") << Hex("4ea0");
    QTest::newRow("0x0032") << Hex("0210003200") << Hex("4c60");
    QTest::newRow("0x0038") << Hex("0210003800") << Hex("4ac0");
    QTest::newRow("0x0158") << Hex("0210015800") << Hex("3300");
    QTest::newRow("0x0154") << Hex("0210015400") << Hex("3600");
}

void TestProtocol::crcOfWriteReplies()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, pair);
    QCOMPARE(WithRtuCrc(head).right(2).toHex(), pair.toHex());
}

void TestProtocol::registerLayout_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("mixed") << quint32(0x12345678) << Hex("56781234");
    QTest::newRow("low word only") << quint32(0x9C40) << Hex("9c400000");
    QTest::newRow("high word only") << quint32(0x00010000) << Hex("00000001");
    QTest::newRow("all ones") << quint32(0xFFFFFFFF) << Hex("ffffffff");
}

void TestProtocol::registerLayout()
{
    QFETCH(quint32, value);
    QFETCH(QByteArray, bytes);
    std::uint8_t out[4];
    EncodeUint32Registers(value, out);
    QCOMPARE(Frame(out, 4).toHex(), bytes.toHex());
    QCOMPARE(DecodeUint32Registers(reinterpret_cast<const std::uint8_t *>(bytes.constData())), value);
}

void TestProtocol::requestFrames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("voltage") << 1 << 0.0 << Hex("0203000e0001e5fa");
    QTest::newRow("current") << 2 << 0.0 << Hex("0203000f0002f43b");
    QTest::newRow("power") << 3 << 0.0 << Hex("0203001100 02943d");
    QTest::newRow("energy") << 4 << 0.0 << Hex("020300170002743c");
    QTest::newRow("working time") << 5 << 0.0 << Hex("02030019000155fe");
    QTest::newRow("power factor") << 6 << 0.0 << Hex("0203001d0001143f");
    QTest::newRow("temperature") << 7 << 0.0 << Hex("0203001a0001a5fe");
    QTest::newRow("frequency") << 8 << 0.0 << Hex("0203001e0001e43f");
    QTest::newRow("threshold block") << 9 << 0.0 << Hex("0203003200 0a6431");
    QTest::newRow("alarm flags") << 10 << 0.0 << Hex("0203001f0001b5ff");
    QTest::newRow("voltage threshold 250 V") << 100 << 250.0 << Hex("021000330001 02 09c4 b0a0");
    QTest::newRow("current threshold 5.0 A") << 101 << 5.0 << Hex("021000340002 04 13880000 7aa2");
    QTest::newRow("energy threshold 12.5 kWh")
        << 102 << 12.5 << WithRtuCrc(Hex("0210003a0002 04 30d40000"));
    QTest::newRow("power threshold 2200 W") << 103 << 2200.0 << WithRtuCrc(Hex("021000360002 04 55f00000"));
    QTest::newRow("temperature threshold 85") << 104 << 85.0 << WithRtuCrc(Hex("021000320001 02 0055"));
    QTest::newRow("working time 1.5 h") << 105 << 1.5 << Hex("021000380002 04 00820000 5e71");
    QTest::newRow("working time 0.25 h") << 105 << 0.25 << WithRtuCrc(Hex("021000380002 04 000f0000"));
    QTest::newRow("working time 100 h") << 105 << 100.0 << WithRtuCrc(Hex("021000380002 04 27100000"));
    QTest::newRow("clear working time") << 106 << 0.0 << Hex("021001580001 02 0000 af78");
    QTest::newRow("clear energy") << 107 << 0.0 << Hex("021001540002 04 00000000 f5b4");
}

void TestProtocol::requestFrames()
{
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(QByteArray, frame);
    const auto request = MakeRequest(type, value);
    QCOMPARE(request->GetType(), type);
    QByteArray out("stale content");
    QVERIFY(request->Serialize(out));
    QCOMPARE(out.toHex(), frame.toHex());
}

// A request that can't make a frame gives false and leaves the array alone.
void TestProtocol::requestRefusals_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("working time 0 h") << 105 << 0.0;
    QTest::newRow("working time -2 h") << 105 << -2.0;
    QTest::newRow("working time 1e12 h") << 105 << 1e12;
    QTest::newRow("working time 21474837 h") << 105 << 21474837.0;
    QTest::newRow("working time inf") << 105 << inf;
    QTest::newRow("working time NaN") << 105 << nan;
    QTest::newRow("current NaN") << 101 << nan;
    QTest::newRow("current 1e7 A") << 101 << 1e7;
    QTest::newRow("energy -inf") << 102 << -inf;
    QTest::newRow("power 1e9 W") << 103 << 1e9;
}

void TestProtocol::requestRefusals()
{
    QFETCH(int, type);
    QFETCH(double, value);
    const auto request = MakeRequest(type, value);
    QByteArray out("untouched");
    QVERIFY(!request->Serialize(out));
    QCOMPARE(out, QByteArray("untouched"));
}

void TestProtocol::sixteenBitSetValueKeepsLowBits()
{
    WriteVoltageWarningThresholdRequest voltage;
    QCOMPARE(voltage.GetValue(), std::uint16_t(0));
    voltage.SetValue(70000);
    QCOMPARE(voltage.GetValue(), std::uint16_t(4464));
    WriteTemperatureWarningThresholdRequest temperature;
    temperature.SetValue(70000);
    QCOMPARE(temperature.GetValue(), std::uint16_t(4464));

    // Volts x 10 keeps its low 16 bits: 6553 V is the largest that survives.
    QByteArray frame;
    voltage.SetValue(6553);
    QVERIFY(voltage.Serialize(frame));
    QCOMPARE(frame.mid(7, 2).toHex(), QByteArray("fffa"));
    voltage.SetValue(6554);
    QVERIFY(voltage.Serialize(frame));
    QCOMPARE(frame.mid(7, 2).toHex(), QByteArray("0004"));
}

// The voltage threshold register counts tenths of a volt: a tenth typed is
// the register's word, the volts it reads back as the whole part.
void TestProtocol::voltageTenthsWrittenAsTheyAre_data()
{
    QTest::addColumn<int>("tenths");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("volts");
    QTest::newRow("230.5 V") << 2305 << QByteArray("0901") << 230;
    QTest::newRow("0.1 V") << 1 << QByteArray("0001") << 0;
    QTest::newRow("the register's top, 6553.5 V") << 65535 << QByteArray("ffff") << 6553;
}

void TestProtocol::voltageTenthsWrittenAsTheyAre()
{
    QFETCH(int, tenths);
    QFETCH(QByteArray, word);
    QFETCH(int, volts);
    WriteVoltageWarningThresholdRequest request;
    request.SetTenths(static_cast<std::uint16_t>(tenths));
    QCOMPARE(request.GetTenths(), std::uint16_t(tenths));
    QCOMPARE(request.GetValue(), std::uint16_t(volts));
    QByteArray frame;
    QVERIFY(request.Serialize(frame));
    QCOMPARE(frame.mid(2, 2).toHex(), QByteArray("0033"));
    QCOMPARE(frame.mid(7, 2).toHex(), word);
    // Set in whole volts, the same register word as their tenths.
    WriteVoltageWarningThresholdRequest whole;
    whole.SetValue(volts);
    QByteArray wholeFrame;
    QVERIFY(whole.Serialize(wholeFrame));
    QCOMPARE(wholeFrame.mid(7, 2).toHex(), QString::asprintf("%04x", volts * 10).toLatin1());
}

void TestProtocol::workTimeSetValue()
{
    WriteWorkTimeThresholdRequest request;
    QCOMPARE(request.GetValue(), 0.0);
    QVERIFY(request.SetValue(2.5));
    QVERIFY(!request.SetValue(0));
    QVERIFY(!request.SetValue(-1));
    QCOMPARE(request.GetValue(), 2.5);
}

void TestProtocol::realThresholdScaling_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<qint64>("raw");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("current truncates 1.005 A") << 101 << 1.005 << true << qint64(1004);
    QTest::newRow("current negative toward zero") << 101 << -1.0059 << true << qint64(-1005);
    QTest::newRow("energy 0.0019 kWh") << 102 << 0.0019 << true << qint64(1);
    QTest::newRow("power 123.45 W") << 103 << 123.45 << true << qint64(1234);
    QTest::newRow("power int32 max") << 103 << 214748364.75 << true << qint64(2147483647);
    QTest::newRow("power int32 min") << 103 << -214748364.8 << true << qint64(-2147483648LL);
    QTest::newRow("power above int32") << 103 << 214748364.8 << false << qint64(0);
    QTest::newRow("current below int32") << 101 << -2147483.649 << false << qint64(0);
    QTest::newRow("energy NaN") << 102 << nan << false << qint64(0);
}

void TestProtocol::realThresholdScaling()
{
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(bool, fits);
    QFETCH(qint64, raw);
    std::uint8_t out[16];
    int length = 0;
    if (type == kWriteCurrentWarningThreshold) {
        length = BuildWriteCurrentThresholdFrame(kMeterAddress, value, out, sizeof(out));
    } else if (type == kWriteEnergyWarningThreshold) {
        length = BuildWriteEnergyThresholdFrame(kMeterAddress, value, out, sizeof(out));
    } else {
        length = BuildWritePowerThresholdFrame(kMeterAddress, value, out, sizeof(out));
    }
    if (!fits) {
        QCOMPARE(length, 0);
        return;
    }
    QCOMPARE(length, 13);
    QCOMPARE(static_cast<std::int32_t>(DecodeUint32Registers(out + 7)), static_cast<std::int32_t>(raw));
    const QByteArray frame = Frame(out, length);
    QCOMPARE(frame.toHex(), WithRtuCrc(frame.left(11)).toHex());
}

void TestProtocol::workTimeBuilder_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<qint64>("raw");
    const int intMax = std::numeric_limits<int>::max();
    QTest::newRow("1 h 30 min") << 1 << 30 << qint64(130);
    QTest::newRow("0 h 5 min") << 0 << 5 << qint64(5);
    QTest::newRow("12 h 59 min") << 12 << 59 << qint64(1259);
    QTest::newRow("largest") << 21474836 << 47 << qint64(intMax);
    QTest::newRow("negative hours") << -1 << 0 << qint64(0);
    QTest::newRow("60 minutes") << 1 << 60 << qint64(0);
    QTest::newRow("negative minutes") << 1 << -5 << qint64(0);
    QTest::newRow("overflow by one") << 21474836 << 48 << qint64(0);
    QTest::newRow("overflow int max hours") << intMax << 0 << qint64(0);
}

void TestProtocol::workTimeBuilder()
{
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(qint64, raw);
    std::uint8_t out[16];
    const int length = BuildWriteWorkTimeThresholdFrame(kMeterAddress, hours, minutes, out, sizeof(out));
    if (raw == 0) {
        QCOMPARE(length, 0);
        return;
    }
    QCOMPARE(length, 13);
    QCOMPARE(qint64(DecodeUint32Registers(out + 7)), raw);
}

void TestProtocol::builderCapacity_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");
    QTest::newRow("read") << 0 << 8;
    QTest::newRow("16-bit write") << 1 << 11;
    QTest::newRow("32-bit write") << 2 << 13;
    QTest::newRow("clear working time") << 3 << 11;
    QTest::newRow("clear energy") << 4 << 13;
}

// Each builder needs room for its frame; a write builder always asks for 13 bytes.
void TestProtocol::builderCapacity()
{
    QFETCH(int, kind);
    QFETCH(int, length);
    const auto build = [kind](std::uint8_t *out, std::size_t capacity) {
        switch (kind) {
        case 0: return BuildQueryVoltageFrame(kMeterAddress, out, capacity);
        case 1: return BuildWriteVoltageThresholdFrame(kMeterAddress, 250, out, capacity);
        case 2: return BuildWriteCurrentThresholdFrame(kMeterAddress, 5.0, out, capacity);
        case 3: return BuildClearWorkTimeFrame(out, capacity);
        default: return BuildClearEnergyFrame(out, capacity);
        }
    };
    const std::size_t needed = kind == 1 ? 13 : static_cast<std::size_t>(length);
    std::uint8_t out[16];
    QCOMPARE(build(out, needed - 1), 0);
    QCOMPARE(build(out, needed), length);
}

void TestProtocol::decodeAccepted_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariantList>("values");
    QTest::newRow("voltage 220.3 V") << 1 << Hex("020302089bba2f") << QVariantList{220.3};
    QTest::newRow("current signed") << 2 << WithRtuCrc(Hex("020304ffffffff")) << QVariantList{-0.001};
    QTest::newRow("current low word first") << 2 << WithRtuCrc(Hex("02030413880000")) << QVariantList{5.0};
    QTest::newRow("power unsigned") << 3 << WithRtuCrc(Hex("020304ffffffff")) << QVariantList{429496729.5};
    QTest::newRow("energy 40000") << 4 << Hex("0203049c400000e6b7") << QVariantList{40000.0};
    QTest::newRow("energy high word") << 4 << WithRtuCrc(Hex("02030400020001")) << QVariantList{65538.0};
    QTest::newRow("working time") << 5 << WithRtuCrc(Hex("020302ffff")) << QVariantList{65535};
    QTest::newRow("power factor") << 6 << WithRtuCrc(Hex("0203020062")) << QVariantList{0.98};
    QTest::newRow("temperature") << 7 << WithRtuCrc(Hex("0203020024")) << QVariantList{36.0};
    QTest::newRow("frequency") << 8 << WithRtuCrc(Hex("02030201f4")) << QVariantList{50.0};
    QTest::newRow("threshold block")
        << 9 << WithRtuCrc(ReadReplyBody(9)) << QVariantList{80, 220.0, 5.0, 400.0, 90, 3.0};
    QTest::newRow("threshold work time 5") << 9 << ThresholdBlockWithWorkTime(5)
                                           << QVariantList{80, 220.0, 5.0, 400.0, 5, 3.0};
    QTest::newRow("threshold work time 0") << 9 << ThresholdBlockWithWorkTime(0)
                                           << QVariantList{80, 220.0, 5.0, 400.0, 0, 3.0};
    QTest::newRow("threshold work time 2 words") << 9 << ThresholdBlockWithWorkTime(1234599)
                                                 << QVariantList{80, 220.0, 5.0, 400.0, 740799, 3.0};
    QTest::newRow("alarm 0x21, b3 ignored")
        << 10 << WithRtuCrc(Hex("020302ff21")) << QVariantList{true, false, false, false, false, true};
    QTest::newRow("alarm bits 6-7 ignored")
        << 10 << WithRtuCrc(Hex("02030200c0")) << QVariantList{false, false, false, false, false, false};
    QTest::newRow("alarm all six")
        << 10 << WithRtuCrc(Hex("020302003f")) << QVariantList{true, true, true, true, true, true};
    for (int type : kWriteTypes) {
        QTest::addRow("write ack %d", type) << type << WriteReply(type) << QVariantList{};
    }
}

void TestProtocol::decodeAccepted()
{
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    QFETCH(QVariantList, values);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<Response> response(DecodeResponse(type, reply));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(response);
    QCOMPARE(typeid(*response).name(), ResponseClassOf(type).name());
    QVERIFY(response->GetTimestamp() >= before && response->GetTimestamp() <= after);
    const QVariantList actual = ValuesOf(response.get());
    QCOMPARE(actual.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        if (values[i].userType() == QMetaType::Double) {
            QCOMPARE(actual[i].toDouble(), values[i].toDouble());
        } else {
            QCOMPARE(actual[i], values[i]);
        }
    }
}

void TestProtocol::decodeRejected_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("reply");
    for (int type : kReadTypes) {
        QByteArray corrupt = WithRtuCrc(ReadReplyBody(type));
        corrupt[corrupt.size() - 1] = static_cast<char>(corrupt.at(corrupt.size() - 1) ^ 0x01);
        QTest::addRow("type %d wrong CRC", type) << type << corrupt;
        QByteArray body = ReadReplyBody(type);
        QTest::addRow("type %d truncated", type) << type << WithRtuCrc(body.left(body.size() - 1));
        QTest::addRow("type %d over-long", type) << type << WithRtuCrc(body + '\0');
        QTest::addRow("type %d CRC bytes swapped", type) << type << SwappedCrc(WithRtuCrc(body));
        QByteArray otherFunction = body;
        otherFunction[1] = 0x04;
        QTest::addRow("type %d function 0x04", type) << type << WithRtuCrc(otherFunction);
        QByteArray otherCount = body;
        otherCount[2] = static_cast<char>(otherCount.at(2) + 2);
        QTest::addRow("type %d byte count off", type) << type << WithRtuCrc(otherCount);
    }
    for (int type : kWriteTypes) {
        QTest::addRow("type %d CRC bytes swapped", type) << type << SwappedCrc(WriteReply(type));
        const QByteArray reply = WriteReply(type);
        QTest::addRow("type %d truncated", type) << type << reply.left(6);
        QTest::addRow("type %d over-long", type) << type << reply + '\0';
        QTest::addRow("type %d standard echo", type)
            << type << WithRtuCrc(QByteArray("\x02\x10\x00", 3) + char(RegisterOfWrite(type)) + Hex("0001"));
        QByteArray wrongPair = reply;
        wrongPair[6] = static_cast<char>(wrongPair.at(6) ^ 0x01);
        QTest::addRow("type %d wrong pair", type) << type << wrongPair;
    }
    QTest::newRow("voltage write given the current reply") << 100 << WriteReply(101);
    for (int type = 1; type <= kWriteWorkTimeThreshold; type = type == kQueryWarning ? 100 : type + 1) {
        QTest::addRow("type %d exception", type) << type << ExceptionReply(type);
        QTest::addRow("type %d empty", type) << type << QByteArray();
    }
    for (int type : {-1, 0, 11, 99, 108}) {
        QTest::addRow("unknown type %d", type) << type << WithRtuCrc(ReadReplyBody(1));
    }
}

void TestProtocol::decodeRejected()
{
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    std::unique_ptr<Response> response(DecodeResponse(type, reply));
    QVERIFY(!response);
}

void TestProtocol::decodeClear_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    const QByteArray workTimeAck = Hex("02100158003300");
    const QByteArray energyAck = Hex("02100154003600");
    QTest::newRow("working time ack") << 106 << workTimeAck << true;
    QTest::newRow("energy ack") << 107 << energyAck << true;
    // The CRC pair alone is not enough: the bytes before it must be the write reply's.
    QTest::newRow("working time, other head") << 106 << Hex("ffffffffff3300") << false;
    QTest::newRow("working time, CRC bytes swapped") << 106 << SwappedCrc(workTimeAck) << false;
    QTest::newRow("energy, CRC bytes swapped") << 107 << SwappedCrc(energyAck) << false;
    QTest::newRow("working time given energy ack") << 106 << energyAck << false;
    QTest::newRow("energy given working-time ack") << 107 << workTimeAck << false;
    QTest::newRow("working time truncated") << 106 << workTimeAck.left(6) << false;
    QTest::newRow("energy over-long") << 107 << energyAck + '\0' << false;
    QTest::newRow("working time exception") << 106 << ExceptionReply(106) << false;
    QTest::newRow("energy exception") << 107 << ExceptionReply(107) << false;
    QTest::newRow("energy empty") << 107 << QByteArray() << false;
}

void TestProtocol::decodeClear()
{
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    std::unique_ptr<Response> response(DecodeResponse(type, reply));
    QVERIFY(response);
    QCOMPARE(typeid(*response).name(), ResponseClassOf(type).name());
    QVERIFY(response->GetTimestamp() > 0);
    QCOMPARE(ValuesOf(response.get()), QVariantList{success});
}

void TestProtocol::cloneKeepsClassAndValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("reply");
    for (int type : kReadTypes) {
        QTest::addRow("type %d", type) << type << WithRtuCrc(ReadReplyBody(type));
    }
    for (int type : kWriteTypes) {
        QTest::addRow("type %d", type) << type << WriteReply(type);
    }
    QTest::newRow("type 106") << 106 << Hex("02100158003300");
    QTest::newRow("type 107") << 107 << Hex("02100154003600");
}

void TestProtocol::cloneKeepsClassAndValues()
{
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    std::unique_ptr<Response> original(DecodeResponse(type, reply));
    QVERIFY(original);
    std::unique_ptr<Response> copy(original->Clone());
    QVERIFY(copy && copy.get() != original.get());
    QCOMPARE(typeid(*copy).name(), typeid(*original).name());
    QCOMPARE(copy->GetTimestamp(), original->GetTimestamp());
    const QVariantList values = ValuesOf(original.get());
    QCOMPARE(ValuesOf(copy.get()), values);
    // Sample data are non-zero, so a clone that fell back to defaults would differ.
    QVERIFY(values.isEmpty()
            || std::any_of(values.cbegin(), values.cend(), [](const QVariant &v) { return v.toDouble() != 0; }));
}

void TestProtocol::readRegistersFrames_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("frame");
    // The per-value voltage frame, written as a generic read: the same bytes.
    QTest::newRow("holding, as the voltage frame") << 3 << 0x000E << 1 << Hex("0203000e0001e5fa");
    QTest::newRow("holding, the meter's block") << 3 << 0x000E << 18 << WithRtuCrc(Hex("0203000e0012"));
    QTest::newRow("input registers") << 4 << 0 << 2 << WithRtuCrc(Hex("020400000002"));
    QTest::newRow("16-bit register, high byte first") << 4 << 0x1234 << 125 << WithRtuCrc(Hex("02041234007d"));
    QTest::newRow("last register") << 3 << 0xFFFF << 1 << WithRtuCrc(Hex("0203ffff0001"));
}

void TestProtocol::readRegistersFrames()
{
    QFETCH(int, function);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QByteArray, frame);
    const ReadRegistersRequest request(function, first, count);
    QCOMPARE(request.GetType(), int(kReadRegisters));
    QByteArray made;
    QVERIFY(request.Serialize(made));
    QCOMPARE(made.toHex(), frame.toHex());
    ReplyShape shape;
    QVERIFY(ReplyShapeOf(made, shape));
    QCOMPARE(shape.length, 5 + 2 * count);
}

void TestProtocol::readRegistersRefusals_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("function 6") << 6 << 0 << 1;
    QTest::newRow("function 0x83") << 0x83 << 0 << 1;
    QTest::newRow("no register") << 3 << 0 << 0;
    QTest::newRow("126 registers") << 4 << 0 << 126;
    QTest::newRow("past register 65535") << 3 << 0xFFFF << 2;
    QTest::newRow("negative register") << 3 << -1 << 1;
}

void TestProtocol::readRegistersRefusals()
{
    QFETCH(int, function);
    QFETCH(int, first);
    QFETCH(int, count);
    QByteArray frame("kept");
    QVERIFY(!ReadRegistersRequest(function, first, count).Serialize(frame));
    QCOMPARE(frame, QByteArray("kept"));
}

void TestProtocol::decodeRegisterBlock_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("function");
    QTest::addColumn<QVector<quint16>>("words");
    QTest::newRow("one register") << WithRtuCrc(Hex("02030208a2")) << 3 << QVector<quint16>{0x08A2};
    QTest::newRow("input registers") << WithRtuCrc(Hex("020408436680000000ffff")) << 4
                                     << QVector<quint16>{0x4366, 0x8000, 0x0000, 0xFFFF};
    QTest::newRow("another address") << WithRtuCrc(Hex("07040400010002")) << 4 << QVector<quint16>{1, 2};
}

void TestProtocol::decodeRegisterBlock()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, function);
    QFETCH(QVector<quint16>, words);
    std::unique_ptr<Response> response(DecodeResponse(kReadRegisters, reply));
    const auto *block = dynamic_cast<const RegisterBlockResponse *>(response.get());
    QVERIFY(block);
    QCOMPARE(block->GetFunction(), function);
    QCOMPARE(block->GetWords(), words);
    std::unique_ptr<Response> copy(block->Clone());
    QCOMPARE(dynamic_cast<const RegisterBlockResponse *>(copy.get())->GetWords(), words);
}

void TestProtocol::decodeRegisterBlockRejected_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("exception") << WithRtuCrc(Hex("028402"));
    QTest::newRow("write reply") << WithRtuCrc(Hex("0210003300"));
    QTest::newRow("byte count above the data") << WithRtuCrc(Hex("02040408a2"));
    QTest::newRow("byte count below the data") << WithRtuCrc(Hex("0204020001 0002"));
    QTest::newRow("odd byte count") << WithRtuCrc(Hex("020403000102"));
    QTest::newRow("no register") << WithRtuCrc(Hex("020400"));
    QTest::newRow("bad CRC") << SwappedCrc(WithRtuCrc(Hex("02040400010002")));
}

void TestProtocol::decodeRegisterBlockRejected()
{
    QFETCH(QByteArray, reply);
    QVERIFY(DecodeResponse(kReadRegisters, reply) == nullptr);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
