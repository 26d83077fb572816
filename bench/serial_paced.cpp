// CPU per read of the program's lines against libmodbus's on the same line:
// a fake meter behind a relay that paces every byte at 9600 baud (1.0417 ms),
// and the same fake meter over Modbus TCP on loopback. The meter and the
// relay run in a child process, so this process's CPU time is the master's
// alone. Blocks in turns, so both see the same machine load. Voltage reads
// (8-byte request, 7-byte reply), and the block read the polling cycle makes
// of a `default` meter (0x000E x18, a 41-byte reply). Then the cost
// of an open bus monitor per exchange, and the log the polling cycle writes
// per meter and day.
//   bench_serial_paced [reads per block=100] [blocks=4] [only one case, for a profiler:
//                      one | nine | libmodbus | block | block-libmodbus |
//                      tcp-one | tcp-nine | tcp-libmodbus]
#include "base/logger.h"
#include "data_measure.h"
#include "libmodbuspeer.h"
#include "pacedrelay.h"
#include "protocol/request.h"
#include "serial/busmonitor.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include "fakemeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBaud = 9600;
constexpr double kByteMicros = 1e7 / kBaud; // 10 bits a byte

struct Served {
    std::string path; // the paced line
    int tcpPort = 0;  // Modbus TCP
};

// The child: a fake meter on a pty, the relay in front of it, and the same
// meter on a Modbus TCP port; serves until killed.
[[noreturn]] void Serve(int reportFd)
{
    FakeMeter meter;
    PacedRelay relay;
    if (!meter.OpenPty() || !relay.Start(meter.PortPath().toStdString(), kByteMicros) ||
        !meter.ListenTcp(0, FakeMeterFraming::ModbusTcp))
        _exit(1);
    const std::string report = relay.Path() + "\n" + std::to_string(meter.TcpPort()) + "\n";
    if (::write(reportFd, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
        _exit(1);
    ::close(reportFd);
    for (;;)
        ::pause();
}

bool StartServer(pid_t &child, Served &served)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Serve(fds[1]);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos)
        return false;
    served.path = text.substr(0, newline);
    served.tcpPort = std::atoi(text.c_str() + newline + 1);
    return served.tcpPort > 0;
}

struct Cost {
    std::vector<double> cpuMsPerRead; // one value per block
    std::vector<double> callerMsPerRead; // of it, the calling thread's
    std::vector<double> wallMsPerRead;
};

double CallingThreadCpuMsecs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

template <typename Reads>
bool Measure(Cost &cost, int reads, Reads run)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = ProcessCpuMsecs();
    const double caller = CallingThreadCpuMsecs();
    if (!run())
        return false;
    cost.cpuMsPerRead.push_back((ProcessCpuMsecs() - cpu) / reads);
    cost.callerMsPerRead.push_back((CallingThreadCpuMsecs() - caller) / reads);
    cost.wallMsPerRead.push_back(wall.nsecsElapsed() / 1e6 / reads);
    return true;
}

constexpr int kBlockFirst = 0x000E;
constexpr int kBlockCount = 18;

bool ProgramReads(const MeterEndpoint &endpoint, int reads, bool monitor,
                  const Request &request = QueryVoltageRequest())
{
    SerialPortOperator line;
    if (!line.Open(endpoint, QStringLiteral("bench")))
        return false;
    BusMonitor *watch = BusMonitor::GetInstance();
    if (monitor)
        watch->Watch(true);
    bool all = true;
    for (int i = 0; i < reads && all; ++i) {
        all = line.ExchangeNow(request).Answered();
        // The window takes every 200 ms, some ten exchanges on this line.
        if (monitor && i % 10 == 9)
            (void)watch->Take();
    }
    if (monitor) {
        (void)watch->Take();
        watch->Watch(false);
    }
    return all;
}

// The reads as the polling cycle makes them: jobs of nine, handed over once each.
bool ProgramJobReads(const MeterEndpoint &endpoint, int reads)
{
    SerialPortOperator line;
    if (!line.Open(endpoint, QStringLiteral("bench")))
        return false;
    constexpr int kJob = 9;
    for (int done = 0; done < reads; done += kJob) {
        auto promise = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = promise->get_future();
        line.SubmitJob(std::vector<QueuedRequest>(static_cast<std::size_t>(std::min(kJob, reads - done)),
                                                  QueueRequest(QueryVoltageRequest())),
                       true, nullptr, [promise](std::vector<ExchangeResult> results) {
                           bool all = true;
                           for (const ExchangeResult &result : results)
                               all = all && result.Answered();
                           promise->set_value(all);
                       });
        if (!answered.get())
            return false;
    }
    return true;
}

void Print(const char *name, const Cost &cost)
{
    const Spread cpu = SpreadOf(cost.cpuMsPerRead);
    const Spread wall = SpreadOf(cost.wallMsPerRead);
    std::printf("%-42s CPU %.3f ms/read (median of blocks, p95 %.3f; calling thread %.3f)   wall %.2f ms/read\n",
                name, cpu.median, cpu.p95, SpreadOf(cost.callerMsPerRead).median, wall.median);
}

qint64 LogBytes(const QString &dataDir)
{
    return FlushedLogText(dataDir).toUtf8().size();
}

} // namespace

int main(int argc, char *argv[])
{
    const int reads = argc > 1 ? std::atoi(argv[1]) : 100;
    const int blocks = argc > 2 ? std::atoi(argv[2]) : 4;
    pid_t child = -1;
    Served served;
    if (!StartServer(child, served)) {
        std::fprintf(stderr, "the paced fake meter did not start\n");
        return 1;
    }
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    MeterFixture fixture; // the data folder, the log and meter.db of a real run
    if (!fixture.Start(0))
        return 1;
    const MeterEndpoint paced = SerialEndpoint(QString::fromStdString(served.path), kBaud);
    MeterEndpoint tcp;
    tcp.kind = LineKind::ModbusTcp;
    tcp.device = QStringLiteral("127.0.0.1");
    tcp.tcpPort = served.tcpPort;

    const ReadRegistersRequest blockRead(0x03, kBlockFirst, kBlockCount);
    Cost program, programJobs, peer, programTcp, programTcpJobs, peerTcp, monitorOpen, programBlock, peerBlock;
    const std::string only = argc > 3 ? argv[3] : std::string();
    if (!only.empty()) {
        const std::map<std::string, std::function<bool()>> cases{
            {"one", [&] { return ProgramReads(paced, reads, false); }},
            {"nine", [&] { return ProgramJobReads(paced, reads); }},
            {"libmodbus", [&] { return LibmodbusVoltageReads(served.path.c_str(), kBaud, reads); }},
            {"block", [&] { return ProgramReads(paced, reads, false, blockRead); }},
            {"block-libmodbus",
             [&] { return LibmodbusRegisterReads(served.path.c_str(), kBaud, kBlockFirst, kBlockCount, reads); }},
            {"tcp-one", [&] { return ProgramReads(tcp, reads, false); }},
            {"tcp-nine", [&] { return ProgramJobReads(tcp, reads); }},
            {"tcp-libmodbus", [&] { return LibmodbusTcpVoltageReads("127.0.0.1", served.tcpPort, reads); }},
        };
        const auto it = cases.find(only);
        Cost cost;
        bool all = it != cases.end();
        for (int block = 0; block < blocks && all; ++block)
            all = Measure(cost, reads, it->second);
        if (all)
            Print(only.c_str(), cost);
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return all ? 0 : 1;
    }
    bool ok = true;
    for (int block = 0; block < blocks && ok; ++block) {
        ok = Measure(program, reads, [&] { return ProgramReads(paced, reads, false); }) &&
             Measure(programJobs, reads, [&] { return ProgramJobReads(paced, reads); }) &&
             Measure(programTcpJobs, reads, [&] { return ProgramJobReads(tcp, reads); }) &&
             Measure(peer, reads, [&] { return LibmodbusVoltageReads(served.path.c_str(), kBaud, reads); }) &&
             Measure(programBlock, reads, [&] { return ProgramReads(paced, reads, false, blockRead); }) &&
             Measure(peerBlock, reads,
                     [&] {
                         return LibmodbusRegisterReads(served.path.c_str(), kBaud, kBlockFirst, kBlockCount, reads);
                     }) &&
             Measure(monitorOpen, reads, [&] { return ProgramReads(paced, reads, true); }) &&
             Measure(programTcp, reads, [&] { return ProgramReads(tcp, reads, false); }) &&
             Measure(peerTcp, reads, [&] { return LibmodbusTcpVoltageReads("127.0.0.1", served.tcpPort, reads); });
    }
    if (!ok) {
        std::fprintf(stderr, "a read failed\n");
        ::kill(child, SIGTERM);
        return 1;
    }
    std::printf("voltage reads (8-byte request, 7-byte reply), %d blocks of %d, libmodbus %s\n", blocks, reads,
                LibmodbusVersion().c_str());
    Print("paced 9600 line, program, one read a job", program);
    Print("paced 9600 line, program, nine reads a job", programJobs);
    Print("paced 9600 line, libmodbus", peer);
    Print("paced 9600 line, program, bus monitor open", monitorOpen);
    Print("paced 9600 line, program, block read a job", programBlock);
    Print("paced 9600 line, libmodbus, block read", peerBlock);
    Print("Modbus TCP loopback, program, one read a job", programTcp);
    Print("Modbus TCP loopback, program, nine a job", programTcpJobs);
    Print("Modbus TCP loopback, libmodbus", peerTcp);
    const auto ratio = [](const Cost &a, const Cost &b) {
        return SpreadOf(a.cpuMsPerRead).median / SpreadOf(b.cpuMsPerRead).median;
    };
    std::printf("ratio program / libmodbus (CPU medians): paced line %.2f (nine a job %.2f), Modbus TCP %.2f (nine a "
                "job %.2f)\n",
                ratio(program, peer), ratio(programJobs, peer), ratio(programTcp, peerTcp),
                ratio(programTcpJobs, peerTcp));
    std::printf("ratio program / libmodbus, block read of 18 registers: %.2f\n", ratio(programBlock, peerBlock));
    std::printf("bus monitor open: %+.3f ms CPU per exchange\n",
                SpreadOf(monitorOpen.cpuMsPerRead).median - SpreadOf(program.cpuMsPerRead).median);

    // The log of real polling cycles on the paced line.
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    if (!mgr->OpenMeter(paced, QStringLiteral("paced")))
        return 1;
    RunPollingCycle();
    constexpr int kCycles = 10;
    const qint64 before = LogBytes(fixture.DataDir());
    for (int i = 0; i < kCycles; ++i)
        RunPollingCycle();
    const qint64 perCycle = (LogBytes(fixture.DataDir()) - before) / kCycles;
    std::printf("log per meter and cycle %lld bytes: %.2f MB per meter-day (17,280 cycles)\n",
                static_cast<long long>(perCycle), perCycle * 17280.0 / 1e6);
    mgr->ClosePort(paced.MeterName());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 0;
}
