// Polling on a line paced at 9600 baud 8N1 (tools/pacedline: each byte
// 1.0417 ms after the one before it, both ways), fake meters answering 5 ms
// after a request, side by side in one run:
//  - one `default` meter's poll read with its block read and with the nine
//    single reads (the meter refusing the block), against the wire limit of
//    each (10 bits a byte, the turnaround and the 3.5-character gap per
//    exchange), with libmodbus making the same reads on the same line;
//  - how many `default` meters one line holds with every meter read every
//    5000 ms +- 50 ms, each count run for the given time.
// Usage: bench_serial_pacedline [seconds per count (120)] [block counts (60,70,80)] [nine-read counts (20,22,24)]
#include "data_measure.h"
#include "fakebus.h"
#include "libmodbuspeer.h"
#include "pacedline.h"
#include "protocol/replyframe.h"
#include "protocol/request.h"
#include "serial/exchange.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int kBaud = 9600;
constexpr int kTurnaroundMs = 5;
constexpr int kPollCycles = 30;
constexpr qint64 kPeriodMs = SerialPortMgr::kPollingIntervalMs;
constexpr qint64 kToleranceMs = 50;
// The default meter's block: all nine polled values, 0x000E-0x001F.
constexpr int kBlockFirst = 0x000E;
constexpr int kBlockCount = 18;

enum class Plan { Block, NineReads };

const char *PlanName(Plan plan)
{
    return plan == Plan::Block ? "block read" : "nine reads";
}

void Prepare(FakeMeter &meter, Plan plan)
{
    meter.SetReplyDelay(kTurnaroundMs);
    meter.SetPower(1000);
    meter.SetTimeScale(1);
    meter.SetBlockReads(plan == Plan::Block);
}

// The request frames of one meter's poll by each plan.
std::vector<QByteArray> PollFrames(Plan plan)
{
    if (plan == Plan::Block) {
        QByteArray body;
        body.append(char(kMeterAddress)).append(char(3)).append(char(0)).append(char(kBlockFirst));
        body.append(char(0)).append(char(kBlockCount));
        return {WithRtuCrc(body)};
    }
    std::vector<QByteArray> frames;
    const QueryVoltageRequest voltage;
    const QueryCurrentRequest current;
    const QueryPowerRequest power;
    const QueryEnergyRequest energy;
    const QueryWarningRequest warning;
    const QueryWorkTimeRequest workTime;
    const QueryPowerFactorRequest powerFactor;
    const QueryFrequencyRequest frequency;
    const QueryTemperamentRequest temperature;
    for (const Request *request : std::initializer_list<const Request *>{
             &voltage, &current, &power, &energy, &warning, &workTime, &powerFactor, &frequency, &temperature})
        frames.push_back(QueueRequest(*request).frame);
    return frames;
}

// Each exchange: request and reply at 10 bits a byte, the meter's
// turnaround, and the 3.5 characters of silence that end a frame.
double WireLimitMs(const std::vector<QByteArray> &frames)
{
    const double characterMs = CharacterNs(kBaud) / 1e6;
    double ms = 0;
    for (const QByteArray &frame : frames) {
        ReplyShape shape;
        ReplyShapeOf(frame, shape);
        ms += (frame.size() + shape.length) * characterMs + kTurnaroundMs + 3.5 * characterMs;
    }
    return ms;
}

std::vector<LibmodbusRead> ReadsOf(const std::vector<QByteArray> &frames)
{
    std::vector<LibmodbusRead> reads;
    for (const QByteArray &frame : frames) {
        const auto byte = [&frame](int i) { return static_cast<std::uint8_t>(frame.at(i)); };
        reads.push_back({(byte(2) << 8) | byte(3), (byte(4) << 8) | byte(5)});
    }
    return reads;
}

bool OnePoll(SerialPortMgr *mgr, Plan plan)
{
    FakeMeter meter;
    Prepare(meter, plan);
    PacedLine line;
    if (!meter.OpenPty() || !line.Open(meter.PortPath()))
        return false;
    if (!mgr->OpenMeter(SerialEndpoint(line.ProgramPath(), kBaud), QStringLiteral("paced")))
        return false;
    if (!RunPollingCycle(30000)) // the day baselines are taken
        return false;
    std::vector<double> walls;
    for (int c = 0; c < kPollCycles; ++c) {
        QElapsedTimer wall;
        wall.start();
        if (!RunPollingCycle(30000))
            return false;
        walls.push_back(wall.nsecsElapsed() / 1e6);
    }
    mgr->ClosePort(line.ProgramPath());
    const std::vector<QByteArray> frames = PollFrames(plan);
    const double limit = WireLimitMs(frames);
    const std::vector<double> peer =
        LibmodbusReadsMs(line.ProgramPath().toLocal8Bit().constData(), kBaud, kMeterAddress, ReadsOf(frames),
                         kPollCycles);
    const Spread program = SpreadOf(walls);
    const Spread libmodbus = SpreadOf(peer);
    std::printf("%-12s %9.1f %9.1f %9.1f %8.2fx %11.1f %8.2fx\n", PlanName(plan), limit, program.median, program.p95,
                program.median / limit, libmodbus.median, libmodbus.median / limit);
    return static_cast<int>(peer.size()) == kPollCycles;
}

void Pause(qint64 ms)
{
    QEventLoop wait;
    QTimer::singleShot(static_cast<int>(ms), &wait, &QEventLoop::quit);
    wait.exec();
}

// Reading times of each meter as the polling cycle reports them.
class ReadingTimes : public QObject {
public:
    ReadingTimes(SerialPortMgr *mgr, qint64 fromMsecs)
    {
        connect(mgr, &SerialPortMgr::MeterPolled, this, [this, fromMsecs](const MeterReading &reading) {
            if (reading.msecs != 0 && reading.msecs < fromMsecs)
                return;
            if (reading.online)
                m_times[reading.meterName].push_back(reading.msecs);
            else
                ++m_offline;
        }, Qt::QueuedConnection);
    }
    std::map<QString, std::vector<qint64>> m_times;
    int m_offline = 0;
};

// N meters on one paced line polled by the program's own timer for `seconds`.
bool Capacity(SerialPortMgr *mgr, MeterFixture &fixture, Plan plan, int count, int seconds)
{
    std::vector<std::unique_ptr<FakeMeter>> meters;
    FakeBus bus;
    for (int a = 1; a <= count; ++a) {
        meters.push_back(std::make_unique<FakeMeter>());
        meters.back()->SetAddress(static_cast<std::uint8_t>(a));
        Prepare(*meters.back(), plan);
        bus.Attach(*meters.back());
    }
    PacedLine line;
    if (!bus.OpenPty() || !line.Open(bus.PortPath()))
        return false;
    for (int a = 1; a <= count; ++a) {
        const MeterEndpoint endpoint = SerialEndpoint(line.ProgramPath(), kBaud, a);
        if (!mgr->OpenMeter(endpoint, QStringLiteral("m%1").arg(a)))
            return false;
        fixture.Forget(endpoint.MeterName());
    }
    // Readings of the reads at open are left out: they come before the timer's.
    ReadingTimes times(mgr, QDateTime::currentMSecsSinceEpoch());
    mgr->SetPollingEnabled(true);
    // Stopped between two cycles; the last one's readings come meanwhile.
    Pause(seconds * 1000 + kPeriodMs / 2);
    mgr->SetPollingEnabled(false);
    Pause(kPeriodMs);

    const std::size_t due = static_cast<std::size_t>(seconds * 1000 / kPeriodMs);
    int late = 0;
    int missing = 0;
    qint64 worst = 0;
    std::set<std::size_t> lateCycles; // by the interval's index
    std::size_t intervals = 0;
    for (int a = 1; a <= count; ++a) {
        const std::vector<qint64> &read = times.m_times[SerialEndpoint(line.ProgramPath(), kBaud, a).MeterName()];
        if (read.size() < due)
            missing += static_cast<int>(due - read.size());
        for (std::size_t i = 1; i < read.size(); ++i) {
            const qint64 off = std::llabs(read[i] - read[i - 1] - kPeriodMs);
            worst = std::max(worst, off);
            late += off > kToleranceMs ? 1 : 0;
            if (off > kToleranceMs)
                lateCycles.insert(i);
        }
        intervals = std::max(intervals, read.size() > 0 ? read.size() - 1 : 0);
    }
    qint64 timeouts = 0;
    for (int a = 1; a <= count; ++a) {
        const QString name = SerialEndpoint(line.ProgramPath(), kBaud, a).MeterName();
        const MeterStatistics stats = mgr->MeterStatistics(name);
        timeouts += stats.timeouts + stats.crcErrors;
        mgr->ClosePort(name);
    }
    const bool held = late == 0 && missing == 0 && times.m_offline == 0;
    std::printf("%-12s %7d %9lld %9d %6d/%-3d %9d %9d %9lld   %s\n", PlanName(plan), count,
                static_cast<long long>(worst), late, static_cast<int>(lateCycles.size()), static_cast<int>(intervals),
                missing, times.m_offline, static_cast<long long>(timeouts), held ? "held" : "NOT held");
    return true;
}

QList<int> Counts(const char *text)
{
    QList<int> counts;
    for (const QString &part : QString::fromLatin1(text).split(QLatin1Char(',')))
        counts.append(part.toInt());
    return counts;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const QList<int> blockCounts = Counts(argc > 2 ? argv[2] : "60,70,80");
    const QList<int> nineCounts = Counts(argc > 3 ? argv[3] : "20,22,24");
    MeterFixture fixture;
    if (seconds < 10 || !fixture.Start()) {
        std::fprintf(stderr, "usage: bench_serial_pacedline [seconds >= 10] [block counts] [nine-read counts]\n");
        return 2;
    }
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    std::printf("9600 baud 8N1 paced line, meter turnaround %d ms, libmodbus %s\n\n", kTurnaroundMs,
                LibmodbusVersion().c_str());
    std::printf("one meter's poll, ms (%d cycles)\n", kPollCycles);
    std::printf("%-12s %9s %9s %9s %9s %11s %9s\n", "plan", "wire", "median", "p95", "/wire", "libmodbus", "/wire");
    if (!OnePoll(mgr, Plan::Block) || !OnePoll(mgr, Plan::NineReads))
        return 1;

    std::printf("\nmeters on one line, each read every %lld ms +- %lld ms over %d s\n", static_cast<long long>(kPeriodMs),
                static_cast<long long>(kToleranceMs), seconds);
    std::printf("%-12s %7s %9s %9s %10s %9s %9s %9s\n", "plan", "meters", "worst ms", "late", "cycles", "missing",
                "offline", "no reply");
    for (int count : blockCounts) {
        if (!Capacity(mgr, fixture, Plan::Block, count, seconds))
            return 1;
        fixture.Reset();
    }
    for (int count : nineCounts) {
        if (!Capacity(mgr, fixture, Plan::NineReads, count, seconds))
            return 1;
        fixture.Reset();
    }
    return 0;
}
