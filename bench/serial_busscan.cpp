// The bus scan of addresses 1-247 at 9600 baud on a line paced at the wire's
// speed (tools/pacedline), with two fake meters answering after 5 ms: wall
// time of the whole scan, with every profile that has a probe and with the
// two meters' own profiles only.
// Usage: bench_serial_busscan [runs]
#include "fakebus.h"
#include "pacedline.h"
#include "profiles/meterprofile.h"
#include "serial/busscan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kReplyDelayMs = 5;

struct Meter {
    int address;
    QString profile;
};

// One scan; false when it failed or did not find exactly the meters there.
bool ScanOnce(const QString &path, const QStringList &profiles, bool thorough, const std::vector<Meter> &there,
              double &seconds)
{
    BusScanSettings settings;
    settings.line.device = path;
    settings.profiles = profiles;
    settings.thorough = thorough;
    BusScan scan;
    std::vector<BusScanFinding> found;
    QString error;
    QEventLoop loop;
    QObject::connect(&scan, &BusScan::Found, [&found](const BusScanFinding &f) { found.push_back(f); });
    QObject::connect(&scan, &BusScan::Finished, &loop, [&](bool, const QString &e) {
        error = e;
        loop.quit();
    });
    QElapsedTimer wall;
    wall.start();
    if (!scan.Start(settings, error)) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(error));
        return false;
    }
    loop.exec();
    seconds = wall.nsecsElapsed() / 1e9;
    if (!error.isEmpty()) {
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(error));
        return false;
    }
    bool right = found.size() == there.size();
    for (std::size_t i = 0; right && i < found.size(); ++i)
        right = found[i].endpoint.address == there[i].address && found[i].endpoint.profile == there[i].profile;
    if (!right) {
        std::fprintf(stderr, "found %d meters:", static_cast<int>(found.size()));
        for (const BusScanFinding &f : found)
            std::fprintf(stderr, " %d/%s", f.endpoint.address, qPrintable(f.endpoint.profile));
        std::fprintf(stderr, "\n");
    }
    return right;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs < 1)
        return 2;

    const std::vector<Meter> there{{5, QStringLiteral("default")}, {200, QStringLiteral("sdm120")}};
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(static_cast<std::uint8_t>(there[0].address));
    second.SetAddress(static_cast<std::uint8_t>(there[1].address));
    second.SetProfile(*ProfileRegistry::GetInstance()->Find(there[1].profile));
    for (FakeMeter *meter : {&first, &second}) {
        meter->SetReplyDelay(kReplyDelayMs);
        meter->SetRequiredBaudRate(9600);
    }
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    PacedLine line;
    if (!bus.OpenPty() || !line.Open(bus.PortPath())) {
        std::fprintf(stderr, "cannot make the paced line\n");
        return 1;
    }

    int probing = 0;
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All())
        probing += profile.probe ? 1 : 0;
    std::printf("addresses 1-247 at 9600 baud 8N1, paced relay, meters at 5 (default) and 200 (sdm120), "
                "reply delay %d ms, turnaround allowed %d ms\n\n",
                kReplyDelayMs, BusScanSettings().turnaroundMs);
    std::printf("%-58s %5s %10s %10s\n", "scan", "runs", "best s", "worst s");
    struct Case {
        const char *name;
        QStringList profiles;
        bool thorough;
    };
    const QByteArray all = QStringLiteral("every profile with a probe (%1)").arg(probing).toUtf8();
    const Case cases[] = {
        {all.constData(), {}, false},
        {"default, sdm120", {QStringLiteral("default"), QStringLiteral("sdm120")}, false},
        {"every profile, thorough (each probe at silent addresses)", {}, true},
    };
    bool ok = true;
    for (const Case &c : cases) {
        double best = 1e9;
        double worst = 0;
        for (int r = 0; r < runs; ++r) {
            double seconds = 0;
            if (!ScanOnce(line.ProgramPath(), c.profiles, c.thorough, there, seconds)) {
                ok = false;
                break;
            }
            best = std::min(best, seconds);
            worst = std::max(worst, seconds);
        }
        std::printf("%-58s %5d %10.2f %10.2f\n", c.name, runs, best, worst);
    }
    std::printf("\ngoal: at most 20 s\n");
    return ok ? 0 : 1;
}
