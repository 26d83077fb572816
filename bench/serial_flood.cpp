// A peer that never stops sending, against the program's lines: the flooded
// line's meter is served by one meter-sim process with --flood, two other
// meters by plain meter-sim processes on pseudo-terminals, all polled by the
// real 5000 ms cycle. The meters run in other processes, so this process's
// CPU and memory are the program's alone. Prints the CPU share of one core
// and the resident memory over the run, and the other meters' reading
// intervals.
//   bench_serial_flood [seconds=60] [case=all]
//   cases: serial (pty, unthrottled), mbap (Modbus TCP frames, unthrottled),
//          rtunoise (RTU over TCP, noise at 960 B/s), rtunoisefast (RTU over TCP, noise unthrottled),
//          none (no flood: the baseline)
#include "data_measure.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

struct FloodCase {
    const char *name;
    QStringList simArguments; // of the flooded meter
    LineKind kind;
};

// Resident memory of this process, kB.
long RssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// A meter-sim process; its first line of output names where it serves.
std::unique_ptr<QProcess> StartSim(const QStringList &arguments, QString &served)
{
    auto sim = std::make_unique<QProcess>();
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim->start(QStringLiteral(METER_SIM_PATH), arguments);
    if (!sim->waitForStarted(5000))
        return nullptr;
    while (!sim->canReadLine()) {
        if (!sim->waitForReadyRead(5000))
            return nullptr;
    }
    served = QString::fromLocal8Bit(sim->readLine()).trimmed();
    return sim;
}

bool RunCase(const FloodCase &flood, int seconds)
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    std::vector<std::unique_ptr<QProcess>> sims;
    std::vector<QString> others;
    for (int i = 0; i < 2; ++i) {
        QString path;
        sims.push_back(StartSim({}, path));
        if (!sims.back() || !mgr->OpenPort(path, QStringLiteral("other%1").arg(i), 9600))
            return false;
        others.push_back(path);
    }
    QString served;
    QString floodedName;
    if (flood.simArguments.isEmpty()) {
        floodedName.clear();
    } else {
        sims.push_back(StartSim(flood.simArguments, served));
        if (!sims.back())
            return false;
        MeterEndpoint endpoint;
        endpoint.kind = flood.kind;
        if (flood.kind == LineKind::Serial) {
            endpoint.device = served;
        } else {
            endpoint.device = served.section(QLatin1Char(':'), 0, 0);
            endpoint.tcpPort = served.section(QLatin1Char(':'), 1).toInt();
        }
        if (!mgr->OpenMeter(endpoint, QStringLiteral("flooded")))
            return false;
        floodedName = endpoint.MeterName();
    }

    std::map<QString, std::vector<qint64>> readings; // meter -> reply times, ms
    QObject receiver;
    QObject::connect(mgr, &SerialPortMgr::MeterPolled, &receiver, [&readings](const MeterReading &reading) {
        if (reading.online)
            readings[reading.meterName].push_back(reading.msecs);
    }, Qt::QueuedConnection);

    mgr->SetPollingEnabled(true);
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = ProcessCpuMsecs();
    const long rssStart = RssKb();
    long rssMax = rssStart;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&rssMax] { rssMax = std::max(rssMax, RssKb()); });
    sampler.start(1000);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    mgr->SetPollingEnabled(false);
    const double cpu = ProcessCpuMsecs() - cpuStart;
    const double elapsed = wall.elapsed();
    const long rssEnd = RssKb();

    std::printf("case %-13s %4.0f s: CPU %5.2f %% of one core; RSS %ld kB at start, %ld at end, growth %+ld kB (max %+ld)\n",
                flood.name, elapsed / 1000, 100.0 * cpu / elapsed, rssStart, rssEnd, rssEnd - rssStart,
                rssMax - rssStart);
    for (const QString &name : others) {
        std::vector<double> intervals;
        const std::vector<qint64> &times = readings[name];
        for (std::size_t i = 1; i < times.size(); ++i)
            intervals.push_back(static_cast<double>(times[i] - times[i - 1]));
        std::sort(intervals.begin(), intervals.end());
        const Spread spread = SpreadOf(intervals);
        std::printf("    other meter %s: %zu readings, interval min %.0f / median %.0f / max %.0f ms\n",
                    qPrintable(name), times.size(), intervals.empty() ? 0.0 : intervals.front(), spread.median,
                    intervals.empty() ? 0.0 : intervals.back());
    }
    if (!floodedName.isEmpty()) {
        const LineStatus status = mgr->LineStatusOf(floodedName);
        const MeterStatistics stats = mgr->MeterStatistics(floodedName);
        std::printf("    flooded line %s: %s, %lld readings; requests %lld, replies %lld, timeouts %lld, dropped %lld bytes\n",
                    qPrintable(floodedName), status.state == LineState::Open ? "open" : "NOT open",
                    static_cast<long long>(readings[floodedName].size()), stats.requests, stats.replies,
                    stats.timeouts, stats.droppedBytes);
    }
    std::fflush(stdout);
    for (const QString &name : mgr->GetMeterAliases().keys())
        mgr->ClosePort(name);
    for (auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished(5000);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const QString which = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("all");
    MeterFixture fixture;
    if (!fixture.Start(0))
        return 1;
    const FloodCase cases[] = {
        {"none", {}, LineKind::Serial},
        {"serial", {QStringLiteral("--flood"), QStringLiteral("0")}, LineKind::Serial},
        {"mbap",
         {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--framing"), QStringLiteral("tcp"),
          QStringLiteral("--flood"), QStringLiteral("0")},
         LineKind::ModbusTcp},
        {"rtunoise", {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--flood"), QStringLiteral("960")},
         LineKind::RtuOverTcp},
        {"rtunoisefast", {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--flood"), QStringLiteral("0")},
         LineKind::RtuOverTcp},
    };
    for (const FloodCase &flood : cases) {
        if (which != QLatin1String("all") && which != QLatin1String(flood.name))
            continue;
        if (!RunCase(flood, seconds)) {
            std::fprintf(stderr, "case %s failed to start\n", flood.name);
            return 1;
        }
    }
    return 0;
}
