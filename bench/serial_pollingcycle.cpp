// Wall time and CPU time of one polling cycle against 1 and 6 fake meters on
// pseudo-terminals answering after 5 ms, and with one of six silent (the fake
// meters run in this process, so the process CPU time includes their serving
// threads). The lines run side by side: a cycle lasts as long as its slowest.
#include "base/logger.h"
#include "data_measure.h"
#include "data/energydbmgr.h"
#include "fakemeter.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCycles = 30;
constexpr int kReplyDelayMs = 5;

bool MeasureCycles(SerialPortMgr *mgr, int answering, int silent)
{
    std::vector<std::unique_ptr<FakeMeter>> meters;
    for (int i = 0; i < answering + silent; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        if (!meter->OpenPty())
            return false;
        meter->SetSilent(i >= answering);
        meter->SetReplyDelay(kReplyDelayMs);
        meter->SetPower(1000);
        meter->SetTimeScale(1);
        if (!mgr->OpenPort(meter->PortPath(), QStringLiteral("m%1").arg(i), 9600))
            return false;
        meters.push_back(std::move(meter));
    }
    if (!RunPollingCycle(30000)) // first cycle: the day baselines are taken
        return false;
    std::vector<double> walls;
    double cpuSum = 0;
    // After a silence the line waits out a late reply for up to 2 s; cycles
    // back to back would measure that wait, so these run at the polling period.
    const int cycles = silent ? kCycles / 4 : kCycles;
    for (int c = 0; c < cycles; ++c) {
        if (silent) {
            QEventLoop pause;
            QTimer::singleShot(SerialPortMgr::kPollingIntervalMs, &pause, &QEventLoop::quit);
            pause.exec();
        }
        const double cpu0 = ProcessCpuMsecs();
        QElapsedTimer wall;
        wall.start();
        if (!RunPollingCycle(30000))
            return false;
        walls.push_back(wall.nsecsElapsed() / 1e6);
        cpuSum += ProcessCpuMsecs() - cpu0;
    }
    const QByteArray name = QStringLiteral("%1 answering + %2 silent, wall").arg(answering).arg(silent).toUtf8();
    PrintSpread(name.constData(), walls);
    std::printf("%-48s %6d %12.2f\n", "  CPU of the process per cycle", cycles, cpuSum / cycles);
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
    // Data folder, logger, meter.db, polling timer off: as the tests have them.
    MeterFixture fixture;
    if (!fixture.Start()) {
        std::fprintf(stderr, "cannot prepare the data folder\n");
        return 1;
    }
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    std::printf("a cycle reads nine values per meter; replies after %d ms\n\n", kReplyDelayMs);
    PrintSpreadHeader("ms");
    const bool ok = MeasureCycles(mgr, 1, 0) && MeasureCycles(mgr, 6, 0) && MeasureCycles(mgr, 5, 1);
    return ok ? 0 : 1;
}
