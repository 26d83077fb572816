// Wall time and CPU time of one polling cycle against 1 and 6 fake meters on
// pseudo-terminals (the fake meters run in this process, so the process CPU
// time includes their serving threads).
#include "app/logger.h"
#include "data/energydbmgr.h"
#include "fakemeter.h"
#include "serial/serialportmgr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kCycles = 5;

double CpuMsecs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

bool MeasureCycles(SerialPortMgr *mgr, int answering, int silent)
{
    std::vector<std::unique_ptr<FakeMeter>> meters;
    for (int i = 0; i < answering + silent; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        if (!meter->OpenPty())
            return false;
        meter->SetSilent(i >= answering);
        meter->SetPower(1000);
        meter->SetTimeScale(1);
        if (!mgr->OpenPort(meter->PortPath(), QStringLiteral("m%1").arg(i), 9600))
            return false;
        meters.push_back(std::move(meter));
    }
    mgr->OnTimeout(); // first cycle: the day baselines are taken
    double wallSum = 0, wallMin = 1e12, cpuSum = 0, threadSum = 0;
    for (int c = 0; c < kCycles; ++c) {
        const double cpu0 = CpuMsecs(RUSAGE_SELF);
        const double thread0 = CpuMsecs(RUSAGE_THREAD);
        QElapsedTimer wall;
        wall.start();
        mgr->OnTimeout();
        const double ms = wall.nsecsElapsed() / 1e6;
        wallSum += ms;
        wallMin = std::min(wallMin, ms);
        cpuSum += CpuMsecs(RUSAGE_SELF) - cpu0;
        threadSum += CpuMsecs(RUSAGE_THREAD) - thread0;
    }
    std::printf("%d answering + %d silent meters: wall %8.1f ms/cycle (min %8.1f), CPU process %6.2f ms/cycle, "
                "polling thread %6.2f ms/cycle (%d cycles)\n",
                answering, silent, wallSum / kCycles, wallMin, cpuSum / kCycles, threadSum / kCycles, kCycles);
    for (const auto &meter : meters)
        mgr->ClosePort(meter->PortPath());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The operator's open diagnostics would drown the figures.
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !InitLogger(dir.path()) ||
        EnergyDbMgr::GetInstance()->Open((dir.path() + QStringLiteral("/meter.db")).toUtf8()) != 0) {
        std::fprintf(stderr, "cannot prepare the data folder\n");
        return 1;
    }
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    mgr->SetPollingEnabled(false);
    const bool ok = MeasureCycles(mgr, 1, 0) && MeasureCycles(mgr, 6, 0) && MeasureCycles(mgr, 5, 1);
    return ok ? 0 : 1;
}
