// Fault-injection soak: six fake meters with random faults on every reply,
// polling cycles back to back, the main window's tick and threshold reads
// queued from the GUI thread, one meter unplugged, closed and plugged in again. Every stored point must be a value its meter reported for
// that quantity, and each day's energy in meter.db must be what the meter
// counted since the day's first reading. METER_SOAK_SECONDS sets the length,
// METER_SOAK_SEED the random faults.
#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "ui/mainwidget.h"

#include "fakemeter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QtTest>

#include <unistd.h>

#include <array>
#include <cmath>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#ifndef METER_SOAK_DEFAULT_SECONDS
#define METER_SOAK_DEFAULT_SECONDS 120
#endif

namespace {

constexpr int kMeters = 6;
constexpr int kUnplugged = 2; // the meter that is pulled out and plugged in again

constexpr std::uint16_t kVoltageReg = 0x000E;
constexpr std::uint16_t kCurrentReg = 0x000F;
constexpr std::uint16_t kPowerReg = 0x0011;
constexpr std::uint16_t kEnergyReg = 0x0017;
constexpr std::uint16_t kPowerFactorReg = 0x001D;
constexpr std::uint16_t kTemperatureReg = 0x001A;
constexpr std::uint16_t kFrequencyReg = 0x001E;

enum FaultKind { Clean, Split, DelayWithin, DelayBeyond, Silence, BadCrc, Exception, FaultKinds };
const char *const kFaultNames[FaultKinds] = {"none",          "split reply", "delay < 200 ms", "delay > 200 ms",
                                             "silence",       "corrupted CRC", "exception reply"};

// Raw register bands, one per meter and disjoint across meters and quantities,
// so a reply taken for the wrong meter or the wrong quantity cannot pass.
struct Band {
    std::uint32_t base;
    std::uint32_t stride; // per meter
    std::uint32_t width;
};
constexpr Band kVoltageBand{2000, 40, 40};        // 0.1 V: 200.0 .. 223.9 V
constexpr Band kCurrentBand{10000, 2000, 2000};   // mA
constexpr Band kPowerBand{100000, 20000, 20000};  // 0.1 W
constexpr Band kFrequencyBand{400, 10, 10};       // 0.1 Hz
constexpr Band kPowerFactorBand{40, 8, 8};        // 0.01
constexpr std::int32_t kEnergyStart = 1000000;    // meter k starts at (k + 1) * this
// Energy runs 1.5 times faster than real time: at most 33 kW worth, inside
// what the day-energy rule takes for a meter's own counting.
constexpr double kTimeScale = 1.5;

std::uint32_t Pick(const Band &band, int meter, std::mt19937 &rng)
{
    return band.base + band.stride * static_cast<std::uint32_t>(meter) +
           std::uniform_int_distribution<std::uint32_t>(0, band.width - 1)(rng);
}

FakeMeterThresholds ThresholdsOf(int meter)
{
    FakeMeterThresholds t;
    t.temperature = 90 + meter;
    t.voltage = 260 + meter;
    t.current = 50 + meter;
    t.power = 90000 + 100 * meter;
    t.workTimeHhmm = 999900 + meter; // far above any working time of a run
    t.energyKwh = 90000 + meter;
    return t;
}

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Random faults drawn per reply; called in a fake meter's serving thread.
class FaultDice {
public:
    explicit FaultDice(unsigned seed, std::array<std::atomic<int>, FaultKinds> &counts)
        : m_rng(seed), m_counts(counts)
    {
    }

    FakeMeterReplyFault Roll()
    {
        FakeMeterReplyFault fault;
        const int r = Uniform(0, 99);
        FaultKind kind = Clean;
        if (r < 45) {
            kind = Clean;
        } else if (r < 57) {
            kind = Split;
            fault.pieces = Uniform(2, 4);
            fault.pieceGapMs = Uniform(5, 90);
        } else if (r < 67) {
            kind = DelayWithin;
            fault.delayMs = Uniform(20, 180);
        } else if (r < 77) {
            kind = DelayBeyond;
            fault.delayMs = Uniform(210, 450);
        } else if (r < 82) {
            kind = Silence;
            fault.silent = true;
        } else if (r < 91) {
            kind = BadCrc;
            fault.corruptCrc = true;
        } else {
            kind = Exception;
            fault.exceptionCode = static_cast<std::uint8_t>(Uniform(0, 1) ? 0x02 : 0x04);
        }
        ++m_counts[kind];
        return fault;
    }

private:
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    std::mt19937 m_rng;
    std::array<std::atomic<int>, FaultKinds> &m_counts;
};

// The points of one port's four series, oldest first.
struct SeriesSnapshot {
    QString port;
    int meter = 0;
    QList<TimePoint> points[4];
};

const char *const kSuffixes[4] = {"_V", "_I", "_P", "_E"}; // for the messages

// The log's lines about one port's energy readings, for a failure's message.
QStringList LogLinesAbout(const QString &port)
{
    QStringList lines;
    QFile log(LogFilePath(GetDataDir()));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine()).trimmed();
        if (line.contains(port) && (line.contains(QLatin1String("energy")) || line.contains(QLatin1String("lost"))))
            lines << line;
    }
    return lines;
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void faultHookShapesReplies_data();
    void faultHookShapesReplies();
    void soak();

private:
    // One meter plugged in: a fresh fake meter of identity `meter`, values set,
    // faults drawn by the dice. The energy counter starts at `energy`.
    std::unique_ptr<FakeMeter> MakeMeter(int meter, std::int32_t energy);
    void Randomize(FakeMeter &fake, int meter);
    [[nodiscard]] SeriesSnapshot Snapshot(const QString &port, int meter) const;
    // Values meter `meter` reported on register `reg`, over all its plug-ins.
    [[nodiscard]] std::set<std::uint32_t> Reported(int meter, std::uint16_t reg) const;

    MeterFixture m_fixture;
    std::mt19937 m_rng;
    unsigned m_seed = 0;
    std::array<std::atomic<int>, FaultKinds> m_faultCounts{};
    // Every fake meter made, by identity; the last one is the one plugged in.
    std::map<int, std::vector<std::unique_ptr<FakeMeter>>> m_fakes;
};

void TestSoak::initTestCase()
{
    // The test runs the cycles back to back itself.
    QVERIFY(m_fixture.Start());
    m_seed = qEnvironmentVariableIsSet("METER_SOAK_SEED")
                 ? static_cast<unsigned>(qEnvironmentVariableIntValue("METER_SOAK_SEED"))
                 : static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF);
    m_rng.seed(m_seed);
    qInfo("soak seed %u (METER_SOAK_SEED repeats it)", m_seed);
}

void TestSoak::faultHookShapesReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("recorded");
    QTest::newRow("none") << int(Clean) << 1 << 7 << 1;
    QTest::newRow("silence") << int(Silence) << 0 << 0 << 0;
    QTest::newRow("exception") << int(Exception) << 1 << 5 << 0;
    QTest::newRow("corrupted CRC") << int(BadCrc) << 1 << 7 << 1;
}

// The hook decides each reply; only values really put on the line are recorded.
void TestSoak::faultHookShapesReplies()
{
    QFETCH(int, kind);
    QFETCH(int, replies);
    QFETCH(int, length);
    QFETCH(int, recorded);
    FakeMeter fake;
    fake.SetVoltage(231.4);
    fake.SetRecordReads(true);
    fake.SetFaultHook([kind](const ModbusRequest &) {
        FakeMeterReplyFault fault;
        fault.silent = kind == Silence;
        fault.corruptCrc = kind == BadCrc;
        fault.exceptionCode = kind == Exception ? 0x04 : 0;
        return fault;
    });
    QByteArray frame;
    QVERIFY(QueryVoltageRequest().Serialize(frame));
    const QList<QByteArray> out = fake.HandleBytes(frame);
    QCOMPARE(out.size(), replies);
    if (replies) {
        QCOMPARE(out.first().size(), length);
        std::unique_ptr<Response> decoded(DecodeResponse(QueryVoltageRequest().GetType(), out.first()));
        QCOMPARE(decoded != nullptr, kind == Clean);
    }
    const std::vector<std::uint32_t> values = fake.ValuesReported(kVoltageReg);
    QCOMPARE(static_cast<int>(values.size()), recorded);
    if (recorded)
        QCOMPARE(values.front(), 2314u);
    if (kind == Exception)
        QCOMPARE(static_cast<std::uint8_t>(out.first().at(1)), std::uint8_t(0x83));
}

std::unique_ptr<FakeMeter> TestSoak::MakeMeter(int meter, std::int32_t energy)
{
    auto fake = std::make_unique<FakeMeter>();
    fake->SetThresholds(ThresholdsOf(meter));
    fake->SetTemperature(30 + meter);
    fake->SetEnergy(energy);
    fake->SetTimeScale(kTimeScale);
    fake->SetRecordReads(true);
    Randomize(*fake, meter);
    auto dice = std::make_shared<FaultDice>(m_rng(), m_faultCounts);
    fake->SetFaultHook([dice](const ModbusRequest &) { return dice->Roll(); });
    return fake;
}

void TestSoak::Randomize(FakeMeter &fake, int meter)
{
    fake.SetVoltage(Pick(kVoltageBand, meter, m_rng) / 10.0);
    fake.SetCurrent(Pick(kCurrentBand, meter, m_rng) / 1000.0);
    fake.SetPower(Pick(kPowerBand, meter, m_rng) / 10.0);
    fake.SetFrequency(Pick(kFrequencyBand, meter, m_rng) / 10.0);
    fake.SetPowerFactor(Pick(kPowerFactorBand, meter, m_rng) / 100.0);
}

SeriesSnapshot TestSoak::Snapshot(const QString &port, int meter) const
{
    SeriesSnapshot snap;
    snap.port = port;
    snap.meter = meter;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (int q = 0; q < 4; ++q)
        store->GetPoints(SeriesKey(port, kCurveQuantities[q]), 0, std::numeric_limits<qint64>::max(), false,
                         snap.points[q]);
    return snap;
}

std::set<std::uint32_t> TestSoak::Reported(int meter, std::uint16_t reg) const
{
    std::set<std::uint32_t> values;
    for (const auto &fake : m_fakes.at(meter)) {
        const std::vector<std::uint32_t> v = fake->ValuesReported(reg);
        values.insert(v.begin(), v.end());
    }
    return values;
}

void TestSoak::soak()
{
    const int seconds = qEnvironmentVariableIsSet("METER_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("METER_SOAK_SECONDS")
                            : METER_SOAK_DEFAULT_SECONDS;
    QVERIFY(seconds > 0);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();

    MainWidget window;
    window.show();
    QMap<QString, int> meterOfPort; // every port name ever opened
    for (int k = 0; k < kMeters; ++k) {
        m_fakes[k].push_back(MakeMeter(k, kEnergyStart * (k + 1)));
        FakeMeter &fake = *m_fakes[k].back();
        QVERIFY(fake.OpenPty());
        QVERIFY(ports->OpenPort(fake.PortPath(), QStringLiteral("Meter %1").arg(k + 1), 9600));
        meterOfPort.insert(fake.PortPath(), k);
    }

    const qint64 rssStart = ResidentBytes();
    bool stop = false;
    bool finished = false;
    int cycles = 0;
    // Cycles back to back: each one's end starts the next.
    QObject cycleWatch;
    connect(
        ports, &SerialPortMgr::PollingCycleFinished, &cycleWatch,
        [&] {
            ++cycles;
            if (stop)
                finished = true;
            else
                ports->PollNow();
        },
        Qt::QueuedConnection);
    ports->PollNow();

    QList<SeriesSnapshot> closed;
    std::map<std::pair<QString, int>, int> lastDayEnergy;
    int dayEnergyDrops = 0;
    int thresholdReads = 0;
    int thresholdMismatches = 0;
    int panelMismatches = 0;
    int ticks = 0;
    bool thresholdReadPending = false;
    bool unplugged = false;
    bool removed = false;
    bool replugged = false;
    QString unpluggedPort = m_fakes[kUnplugged].back()->PortPath();

    QElapsedTimer clock;
    clock.start();
    const qint64 runMs = qint64(seconds) * 1000;
    while (clock.elapsed() < runMs) {
        const qint64 at = clock.elapsed();
        if (!unplugged && at > runMs * 3 / 10) {
            m_fakes[kUnplugged].back()->Close(); // the adapter is pulled out
            unplugged = true;
        }
        if (unplugged && !removed && at > runMs * 5 / 10) {
            // As the terminal settings dialog closes a port: series first.
            closed.append(Snapshot(unpluggedPort, kUnplugged));
            store->RemoveMeterSeries(unpluggedPort);
            QVERIFY(ports->ClosePort(unpluggedPort));
            removed = true;
        }
        if (removed && !replugged && at > runMs * 6 / 10) {
            // The same meter plugged in again: its counter went on meanwhile.
            const std::int32_t energy = m_fakes[kUnplugged].back()->Energy();
            m_fakes[kUnplugged].push_back(MakeMeter(kUnplugged, energy));
            FakeMeter &fake = *m_fakes[kUnplugged].back();
            QVERIFY(fake.OpenPty());
            unpluggedPort = fake.PortPath();
            QVERIFY(ports->OpenPort(unpluggedPort, QStringLiteral("Meter %1").arg(kUnplugged + 1), 9600));
            meterOfPort.insert(unpluggedPort, kUnplugged);
            replugged = true;
        }

        for (auto &entry : m_fakes)
            Randomize(*entry.second.back(), entry.first);

        // The user picks a meter now and then; the window follows the current port.
        if (ticks % 3 == 0) {
            const QStringList open = meterOfPort.keys();
            const QString pick = open.at(std::uniform_int_distribution<int>(0, open.size() - 1)(m_rng));
            if (ports->HasPort(pick))
                ports->SetCurrentPort(pick);
        }
        const QString current = ports->GetCurrentPort();
        const int meter = meterOfPort.value(current, -1);

        window.OnTimer();
        ++ticks;
        // What the panel shows besides the curves: values each meter really reported.
        for (auto it = meterOfPort.cbegin(); it != meterOfPort.cend(); ++it) {
            MeterStatus status;
            if (!store->GetMeterStatus(it.key(), status))
                continue;
            const int m = it.value();
            const auto reported = [this, m](std::uint16_t reg, const auto &value, double scale) {
                return !value || Reported(m, reg).count(static_cast<std::uint32_t>(std::lround(*value * scale))) > 0;
            };
            if (!reported(kFrequencyReg, status.frequency, 10) || !reported(kPowerFactorReg, status.powerFactor, 100) ||
                !reported(kTemperatureReg, status.temperature, 1)) {
                ++panelMismatches;
                qWarning("status of %s: %g PF, %g degrees, %g Hz", qPrintable(it.key()), status.powerFactor.value_or(-1),
                         status.temperature.value_or(-1), status.frequency.value_or(-1));
            }
        }

        if (!thresholdReadPending && meter >= 0) {
            thresholdReadPending = ports->SubmitRequest(QueryWarningThresholdRequest(), &cycleWatch,
                                                        [&, meter, current](ExchangeResult result) {
                thresholdReadPending = false;
                const auto t = TakeResponse<QueryWarningThresholdResponse>(result);
                if (!t)
                    return;
                ++thresholdReads;
                if (t->GetTemperature() != ThresholdsOf(meter).temperature ||
                    t->GetVoltage() != ThresholdsOf(meter).voltage) {
                    ++thresholdMismatches;
                    qWarning("threshold read of %s gave %d degrees, %g V", qPrintable(current), t->GetTemperature(),
                             t->GetVoltage());
                }
            });
        }

        // A day's stored energy never goes down.
        const int today = CurrentDayNumber();
        for (auto it = meterOfPort.cbegin(); it != meterOfPort.cend(); ++it) {
            int energy = 0;
            if (!db->GetDayEnergy(it.key(), today, energy))
                continue;
            int &last = lastDayEnergy[{it.key(), today}];
            if (energy < last)
                ++dayEnergyDrops;
            last = std::max(last, energy);
        }
        QTest::qWait(20);
    }

    stop = true;
    QTRY_VERIFY_WITH_TIMEOUT(finished, 30000); // a hung cycle ends the run here
    // The replugged meter's first read was a run of its own, whose end also
    // started cycles: one may still be storing, its meter.db write to come.
    QTRY_VERIFY_WITH_TIMEOUT(!ports->GetPollingStatistics().inFlight, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!thresholdReadPending, 30000);
    const qint64 rssEnd = ResidentBytes();

    // What the store holds, port by port, including the port closed on the way.
    QList<SeriesSnapshot> snapshots = closed;
    for (auto it = meterOfPort.cbegin(); it != meterOfPort.cend(); ++it) {
        if (ports->HasPort(it.key()))
            snapshots.append(Snapshot(it.key(), it.value()));
    }

    int misattributed = 0;
    int points = 0;
    // The energy readings of every port name over the whole run, oldest first.
    QMap<QString, QList<TimePoint>> energyOfPort;
    for (const SeriesSnapshot &snap : qAsConst(snapshots)) {
        const std::set<std::uint32_t> reported[4] = {Reported(snap.meter, kVoltageReg),
                                                     Reported(snap.meter, kCurrentReg),
                                                     Reported(snap.meter, kPowerReg), Reported(snap.meter, kEnergyReg)};
        for (int q = 0; q < 4; ++q) {
            std::set<double> allowed;
            for (std::uint32_t r : reported[q]) {
                switch (q) {
                case 0: allowed.insert(r / 10.0); break;
                case 1: allowed.insert(static_cast<std::int32_t>(r) / 1000.0); break;
                case 2: allowed.insert(r / 10.0); break;
                default: allowed.insert(static_cast<std::int32_t>(r)); break;
                }
            }
            for (const TimePoint &p : snap.points[q]) {
                ++points;
                if (!allowed.count(p.value)) {
                    ++misattributed;
                    qWarning("%s%s holds %.3f, which meter %d never reported", qPrintable(snap.port),
                             kSuffixes[q], p.value, snap.meter + 1);
                }
            }
        }
        energyOfPort[snap.port].append(snap.points[3]);
    }

    // Each day's record: the last decoded reading of that day minus the day's
    // first one (the baseline), readings of all plug-ins of a port name together.
    int dayRecords = 0;
    int dayMismatches = 0;
    QStringList dayMismatchDetails;
    for (auto it = energyOfPort.cbegin(); it != energyOfPort.cend(); ++it) {
        std::map<int, std::pair<double, double>> firstLast;
        for (const TimePoint &p : it.value()) {
            const int day = DayNumberOfMsecs(p.msecs);
            auto found = firstLast.find(day);
            if (found == firstLast.end())
                firstLast.emplace(day, std::make_pair(p.value, p.value));
            else
                found->second.second = p.value;
        }
        for (const auto &day : firstLast) {
            int stored = -1;
            QVERIFY(db->GetDayEnergy(it.key(), day.first, stored));
            ++dayRecords;
            const int expected = static_cast<int>(day.second.second) - static_cast<int>(day.second.first);
            if (stored != expected) {
                ++dayMismatches;
                dayMismatchDetails << QStringLiteral("%1 day %2: meter.db holds %3, readings give %4")
                                          .arg(it.key())
                                          .arg(day.first)
                                          .arg(stored)
                                          .arg(expected);
                dayMismatchDetails << LogLinesAbout(it.key());
            }
        }
    }

    int requests = 0;
    for (const auto &entry : m_fakes)
        for (const auto &fake : entry.second)
            requests += fake->RequestsReceived();
    int faults = 0;
    for (int kind = Split; kind < FaultKinds; ++kind)
        faults += m_faultCounts[kind];

    qInfo("soak: %d s, %d polling cycles, %d main window ticks, %d threshold reads", seconds, cycles, ticks,
          thresholdReads);
    qInfo("soak: %d exchanges reached the meters, %d faults injected", requests, faults);
    for (int kind = 0; kind < FaultKinds; ++kind)
        qInfo("soak:   %-16s %d", kFaultNames[kind], m_faultCounts[kind].load());
    qInfo("soak: %d points checked, %d misattributed; %d day records checked, %d wrong, %d drops", points,
          misattributed, dayRecords, dayMismatches, dayEnergyDrops);
    qInfo("soak: panel values the meter never reported for that quantity %d, threshold reads not of the current meter %d",
          panelMismatches, thresholdMismatches);
    qInfo("soak: resident memory %.1f MB at start, %.1f MB at end", rssStart / 1048576.0, rssEnd / 1048576.0);

    QVERIFY(cycles > 0);
    QVERIFY(points > 0);
    QVERIFY(dayRecords > 0);
    QCOMPARE(misattributed, 0);
    QVERIFY2(dayMismatches == 0, qPrintable(dayMismatchDetails.join(QLatin1Char('\n'))));
    QCOMPARE(dayEnergyDrops, 0);
    // A late reply of the same length must not pass for the next request's.
    QCOMPARE(panelMismatches, 0);
    QVERIFY(thresholdReads > 0);
    QCOMPARE(thresholdMismatches, 0);
    QVERIFY(rssStart > 0 && rssEnd > 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose (ASan's quarantine
    // alone is 256 MB), so resident size says nothing about leaks there.
#else
    QVERIFY2(rssEnd - rssStart < 50 * 1048576, "resident memory grew by 50 MB or more");
#endif

    for (auto &entry : m_fakes)
        entry.second.back()->Close();
}

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
