#include "base/datadir.h"
#include "base/logger.h"
#include "profiles/meterprofile.h"
#include "protocol/modbusframe.h"
#include "protocol/replyframe.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/responsedecoder.h"
#include "support/testdatadir.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The reply of address 2 to a read: the words as the meter sends them.
QByteArray ReadReply(const QVector<quint16> &words)
{
    QByteArray body;
    body.append(char(kMeterAddress));
    body.append(char(0x03));
    body.append(char(words.size() * 2));
    for (quint16 w : words) {
        body.append(char(w >> 8));
        body.append(char(w & 0xFF));
    }
    return WithRtuCrc(body);
}

template <typename R>
double ValueOf(int type, const QVector<quint16> &words)
{
    const auto response = DecodeResponse(type, ReadReply(words));
    const auto *typed = dynamic_cast<const R *>(response.get());
    return typed ? static_cast<double>(typed->GetValue()) : std::numeric_limits<double>::quiet_NaN();
}

// Registers first-last, inclusive.
using RegisterRanges = QVector<QPair<int, int>>;

} // namespace

Q_DECLARE_METATYPE(RegisterRanges)

class TestProfileRegistry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void BuiltinsLoadWithSourcesAndProbes();
    void DefaultDecodesAsThePerValueFrames_data();
    void DefaultDecodesAsThePerValueFrames();
    void DefaultReadsItsMapInOneBlock();
    void BuiltinsDecodeTheirMakersRegisters_data();
    void BuiltinsDecodeTheirMakersRegisters();
    void BuiltinReadsStayOnDocumentedRegisters_data();
    void BuiltinReadsStayOnDocumentedRegisters();
    void UserFolderLoadsAndRefusesWithReasons();
    void MissingUserFolderLeavesTheBuiltins();

private:
    TestDataDir m_dataDir;
};

void TestProfileRegistry::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(GetDataDir()));
}

void TestProfileRegistry::BuiltinsLoadWithSourcesAndProbes()
{
    ProfileRegistry *registry = ProfileRegistry::GetInstance();
    registry->Load(QString());
    QCOMPARE(registry->Refusals(), QStringList());
    const QList<MeterProfile> all = registry->All();
    QVERIFY(all.size() >= 6);
    QCOMPARE(all.first().id, kDefaultProfileId);
    QStringList ids;
    for (const MeterProfile &profile : all) {
        ids << profile.id;
        QVERIFY2(!profile.source.isEmpty(), qPrintable(profile.id));
        QVERIFY2(profile.probe.has_value(), qPrintable(profile.id));
        QVERIFY2(profile.Has(ProfileQuantity::Voltage), qPrintable(profile.id));
        QVERIFY2(profile.Has(ProfileQuantity::Energy), qPrintable(profile.id));
        QCOMPARE(profile.hasThresholds, profile.id == kDefaultProfileId);
        QCOMPARE(profile.hasClears, profile.id == kDefaultProfileId);
    }
    QVERIFY(ids.contains(QStringLiteral("sdm120")));
    QCOMPARE(ids.removeDuplicates(), 0);

    const std::optional<MeterProfile> sdm120 = registry->Find(QStringLiteral("sdm120"));
    QVERIFY(sdm120.has_value());
    QCOMPARE(sdm120->function, 4);
    const ProfileValue *energy = sdm120->Value(ProfileQuantity::Energy);
    QVERIFY(energy != nullptr);
    QCOMPARE(energy->reg, 72); // import active energy, 30073
    QCOMPARE(energy->type, RegisterType::Float32);
    QCOMPARE(energy->countsPerUnit, 1000.0);
    QVERIFY(!registry->Find(QStringLiteral("nonesuch")).has_value());
}

void TestProfileRegistry::DefaultDecodesAsThePerValueFrames_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("requestType");
    QTest::addColumn<QVector<quint16>>("words");

    using Words = QVector<quint16>;
    const int voltage = int(ProfileQuantity::Voltage);
    const int current = int(ProfileQuantity::Current);
    const int power = int(ProfileQuantity::Power);
    const int energy = int(ProfileQuantity::Energy);
    const int pf = int(ProfileQuantity::PowerFactor);
    const int frequency = int(ProfileQuantity::Frequency);
    const int temperature = int(ProfileQuantity::Temperature);
    const int workTime = int(ProfileQuantity::WorkTime);
    // Tenths and hundredths whose product with 0.1 or 0.01 differs from the quotient.
    QTest::newRow("voltage 0.3") << voltage << int(kQueryVoltage) << Words{3};
    QTest::newRow("voltage 220.7") << voltage << int(kQueryVoltage) << Words{2207};
    QTest::newRow("voltage max") << voltage << int(kQueryVoltage) << Words{0xFFFF};
    QTest::newRow("current negative") << current << int(kQueryCurrent) << Words{0xFC17, 0xFFFF};
    QTest::newRow("current 70.001 A") << current << int(kQueryCurrent) << Words{0x1171, 0x0001};
    QTest::newRow("power high word") << power << int(kQueryPower) << Words{0x0003, 0x8000};
    QTest::newRow("energy counts") << energy << int(kQueryEnergy) << Words{0x4567, 0x0123};
    QTest::newRow("energy negative") << energy << int(kQueryEnergy) << Words{0xFFFF, 0xFFFF};
    QTest::newRow("power factor 0.07") << pf << int(kQueryPowerFactor) << Words{7};
    QTest::newRow("power factor 0.29") << pf << int(kQueryPowerFactor) << Words{29};
    QTest::newRow("frequency 50.3") << frequency << int(kQueryFrequency) << Words{503};
    QTest::newRow("temperature") << temperature << int(kQueryTemperament) << Words{41};
    QTest::newRow("work time") << workTime << int(kQueryWorkTime) << Words{65535};
}

void TestProfileRegistry::DefaultDecodesAsThePerValueFrames()
{
    QFETCH(int, quantity);
    QFETCH(int, requestType);
    QFETCH(QVector<quint16>, words);
    const std::optional<MeterProfile> profile = ProfileRegistry::GetInstance()->Find(kDefaultProfileId);
    QVERIFY(profile.has_value());
    const ProfileValue *value = profile->Value(static_cast<ProfileQuantity>(quantity));
    QVERIFY(value != nullptr);
    double expected = 0;
    switch (requestType) {
    case kQueryVoltage: expected = ValueOf<QueryVoltageResponse>(requestType, words); break;
    case kQueryCurrent: expected = ValueOf<QueryCurrentResponse>(requestType, words); break;
    case kQueryPower: expected = ValueOf<QueryPowerResponse>(requestType, words); break;
    case kQueryEnergy: expected = ValueOf<QueryEnergyResponse>(requestType, words); break;
    case kQueryPowerFactor: expected = ValueOf<QueryPowerFactorResponse>(requestType, words); break;
    case kQueryFrequency: expected = ValueOf<QueryFrequencyResponse>(requestType, words); break;
    case kQueryTemperament: expected = ValueOf<QueryTemperamentResponse>(requestType, words); break;
    case kQueryWorkTime: expected = ValueOf<QueryWorkTimeResponse>(requestType, words); break;
    default: QFAIL("no decoder");
    }
    // Bit for bit what the per-value frame gives.
    const double decoded = DecodeProfileValue(*value, words.constData());
    QCOMPARE(std::memcmp(&decoded, &expected, sizeof(double)), 0);
    if (quantity == int(ProfileQuantity::Energy)) {
        const std::optional<qint32> counts = EnergyCounts(*value, decoded);
        QCOMPARE(counts.has_value(), expected >= 0);
        if (counts)
            QCOMPARE(double(*counts), expected);
    }
}

void TestProfileRegistry::DefaultReadsItsMapInOneBlock()
{
    const std::optional<MeterProfile> profile = ProfileRegistry::GetInstance()->Find(kDefaultProfileId);
    QVERIFY(profile.has_value());
    QCOMPARE(profile->function, 3);
    QCOMPARE(profile->maxBlock, 18);
    const std::vector<ReadBlock> plan = PlanReads(*profile);
    QCOMPARE(plan.size(), std::size_t(1));
    QCOMPARE(plan[0].first, 0x000E);
    QCOMPARE(plan[0].count, 18);
    // The alarm flags' low byte is the bits the per-value frame reports.
    QVector<quint16> words(18, 0);
    words[0x1F - 0x0E] = 0x0025;
    const ProfileValue *alarms = profile->Value(ProfileQuantity::AlarmFlags);
    QCOMPARE(DecodeProfileValue(*alarms, WordsOf(plan[0], words, *alarms)), 37.0);
}

void TestProfileRegistry::BuiltinsDecodeTheirMakersRegisters_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QVector<quint16>>("words"); // as the meter sends them, from the value's first register
    QTest::addColumn<double>("expected");        // in V, A, W, Hz; energy in 0.001 kWh counts

    using Words = QVector<quint16>;
    // Float32 high word first; power in kW.
    QTest::newRow("ddsu666 voltage") << "ddsu666" << "voltage" << Words{0x4366, 0x8000} << 230.5;
    QTest::newRow("ddsu666 power 0.5 kW") << "ddsu666" << "power" << Words{0x3F00, 0x0000} << 500.0;
    QTest::newRow("ddsu666 power exported") << "ddsu666" << "power" << Words{0xBFA0, 0x0000} << -1250.0;
    QTest::newRow("ddsu666 energy 1234.5 kWh") << "ddsu666" << "energy" << Words{0x449A, 0x5000} << 1234500.0;
    // Words high first; energy in 0.01 kWh, signed watts.
    QTest::newRow("dds238 energy high word") << "dds238" << "energy" << Words{0x0001, 0xE240} << 1234560.0;
    QTest::newRow("dds238 voltage") << "dds238" << "voltage" << Words{0x0900} << 230.4;
    QTest::newRow("dds238 current") << "dds238" << "current" << Words{0x01A9} << 4.25;
    QTest::newRow("dds238 power exported") << "dds238" << "power" << Words{0xFF9C} << -100.0;
    QTest::newRow("dds238 power factor") << "dds238" << "power_factor" << Words{0x03E8} << 1.0;
    QTest::newRow("dds238 frequency") << "dds238" << "frequency" << Words{0x1389} << 50.01;
    // INT32 low word first; 0.1 V, 0.001 A, 0.1 W, 0.1 kWh.
    QTest::newRow("em111 voltage") << "em111" << "voltage" << Words{0x0901, 0x0000} << 230.5;
    QTest::newRow("em111 current") << "em111" << "current" << Words{0x109A, 0x0000} << 4.25;
    QTest::newRow("em111 power 100 W") << "em111" << "power" << Words{0x03E8, 0x0000} << 100.0;
    QTest::newRow("em111 power exported") << "em111" << "power" << Words{0xFC18, 0xFFFF} << -100.0;
    QTest::newRow("em111 power factor leading") << "em111" << "power_factor" << Words{0xFC18} << -1.0;
    QTest::newRow("em111 frequency") << "em111" << "frequency" << Words{0x01F4} << 50.0;
    QTest::newRow("em111 energy high word") << "em111" << "energy" << Words{0xAE60, 0x000A} << 70000000.0;
    // The older built-ins' traps: PZEM's low word first, Eastron's float kWh.
    QTest::newRow("pzem004t current low word first") << "pzem004t" << "current" << Words{0x09C4, 0x0001} << 68.036;
    QTest::newRow("sdm120 import energy") << "sdm120" << "energy" << Words{0x449A, 0x5000} << 1234500.0;
}

// Each built-in read as its maker's map says: address, type, word order,
// scale and unit together, on registers worked out by hand from the manual.
void TestProfileRegistry::BuiltinsDecodeTheirMakersRegisters()
{
    QFETCH(QString, profile);
    QFETCH(QString, quantity);
    QFETCH(QVector<quint16>, words);
    QFETCH(double, expected);
    const std::optional<MeterProfile> model = ProfileRegistry::GetInstance()->Find(profile);
    QVERIFY2(model.has_value(), qPrintable(profile));
    const std::optional<ProfileQuantity> key = ProfileQuantityFromKey(quantity);
    QVERIFY(key.has_value());
    const ProfileValue *value = model->Value(*key);
    QVERIFY2(value != nullptr, qPrintable(quantity));
    QCOMPARE(RegisterCount(value->type), words.size());
    const double decoded = DecodeProfileValue(*value, words.constData());
    if (*key == ProfileQuantity::Energy) {
        const std::optional<qint32> counts = EnergyCounts(*value, decoded);
        QVERIFY(counts.has_value());
        QCOMPARE(double(*counts), expected);
    } else {
        QCOMPARE(decoded, expected);
    }
}

void TestProfileRegistry::BuiltinReadsStayOnDocumentedRegisters_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("function");
    QTest::addColumn<RegisterRanges>("documented");
    // The registers each manual lists; a read reaching past them may be refused with exception 02.
    QTest::newRow("ddsu666") << "ddsu666" << 3
                             << RegisterRanges{{0x2000, 0x2007}, {0x200A, 0x200B}, {0x200E, 0x200F},
                                               {0x4000, 0x4001}, {0x400A, 0x400B}};
    QTest::newRow("dds238") << "dds238" << 3 << RegisterRanges{{0x0000, 0x0001}, {0x0008, 0x0011}, {0x0015, 0x0015}};
    QTest::newRow("em111") << "em111" << 4 << RegisterRanges{{0x0000, 0x0017}, {0x0020, 0x0023}};
}

void TestProfileRegistry::BuiltinReadsStayOnDocumentedRegisters()
{
    QFETCH(QString, profile);
    QFETCH(int, function);
    QFETCH(RegisterRanges, documented);
    const std::optional<MeterProfile> model = ProfileRegistry::GetInstance()->Find(profile);
    QVERIFY2(model.has_value(), qPrintable(profile));
    QCOMPARE(model->function, function);
    const auto isDocumented = [&documented](int reg) {
        return std::any_of(documented.begin(), documented.end(),
                           [reg](const QPair<int, int> &r) { return reg >= r.first && reg <= r.second; });
    };
    const std::vector<ReadBlock> plan = PlanReads(*model);
    QVERIFY(!plan.empty());
    for (const ReadBlock &block : plan) {
        for (int reg = block.first; reg < block.first + block.count; ++reg)
            QVERIFY2(isDocumented(reg), qPrintable(QStringLiteral("register 0x%1").arg(reg, 4, 16, QChar('0'))));
    }
    // And every value is read.
    for (int q = 0; q < kProfileQuantityCount; ++q) {
        const ProfileValue *value = model->Value(static_cast<ProfileQuantity>(q));
        if (!value)
            continue;
        const bool covered = std::any_of(plan.begin(), plan.end(), [value](const ReadBlock &block) {
            return value->reg >= block.first && value->reg + RegisterCount(value->type) <= block.first + block.count;
        });
        QVERIFY2(covered, qPrintable(ProfileQuantityKey(static_cast<ProfileQuantity>(q))));
    }
}

void TestProfileRegistry::UserFolderLoadsAndRefusesWithReasons()
{
    const QString folder = UserProfileFolder();
    QCOMPARE(folder, GetDataDir() + QStringLiteral("/profiles"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteFile(folder + QStringLiteral("/mine.json"),
                      R"({"id": "mine", "name": "My meter", "function": 4, "maxBlock": 20, "maxGap": 2,
                          "values": {"voltage": {"register": 100, "type": "u16", "scale": 0.1},
                                     "energy": {"register": 102, "type": "u32", "unit": "Wh"}}})"));
    QVERIFY(WriteFile(folder + QStringLiteral("/broken.json"), R"({"id": "broken", "values": )"));
    QVERIFY(WriteFile(folder + QStringLiteral("/float64.json"),
                      R"({"id": "f64", "values": {"voltage": {"register": 0, "type": "float64"}}})"));
    QVERIFY(WriteFile(folder + QStringLiteral("/again.json"),
                      R"({"id": "sdm120", "values": {"voltage": {"register": 0, "type": "u16"}}})"));
    QVERIFY(WriteFile(folder + QStringLiteral("/notes.txt"), "not a profile"));

    ProfileRegistry *registry = ProfileRegistry::GetInstance();
    registry->Load(folder);
    const QStringList refusals = registry->Refusals();
    QCOMPARE(refusals.size(), 3);
    QVERIFY2(refusals[0].startsWith(QStringLiteral("again.json: id \"sdm120\" is already known")),
             qPrintable(refusals[0]));
    QVERIFY2(refusals[1].startsWith(QStringLiteral("broken.json: not JSON")), qPrintable(refusals[1]));
    QVERIFY2(refusals[2].startsWith(QStringLiteral("float64.json: value \"voltage\" has unknown type \"float64\"")),
             qPrintable(refusals[2]));

    const std::optional<MeterProfile> mine = registry->Find(QStringLiteral("mine"));
    QVERIFY(mine.has_value());
    QCOMPARE(mine->name, QStringLiteral("My meter"));
    QCOMPARE(mine->Value(ProfileQuantity::Energy)->countsPerUnit, 1.0);
    QCOMPARE(registry->All().last().id, QStringLiteral("mine"));
    QCOMPARE(registry->Find(QStringLiteral("sdm120"))->function, 4); // the built-in kept

    const auto logged = [] {
        QFile log(GetDataDir() + QStringLiteral("/logs/rotating.txt"));
        return log.open(QIODevice::ReadOnly) &&
               log.readAll().contains("Meter profile refused: broken.json: not JSON");
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged(), 10000);
}

void TestProfileRegistry::MissingUserFolderLeavesTheBuiltins()
{
    ProfileRegistry *registry = ProfileRegistry::GetInstance();
    const int builtins = [registry] {
        registry->Load(QString());
        return registry->All().size();
    }();
    registry->Load(m_dataDir.Path() + QStringLiteral("/no/such/folder"));
    QCOMPARE(registry->All().size(), builtins);
    QVERIFY(registry->Refusals().isEmpty());
    QVERIFY(!registry->Find(QStringLiteral("mine")).has_value());
}

QTEST_GUILESS_MAIN(TestProfileRegistry)
#include "test_profileregistry.moc"
