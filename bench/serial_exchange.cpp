// One exchange and the five reads of one meter, by the program's serial line
// and by libmodbus, in turns against the same fake meter on a pseudo-terminal
// answering after a fixed delay (5 ms unless given).
#include "base/logger.h"
#include "data_measure.h"
#include "fakemeter.h"
#include "libmodbuspeer.h"
#include "protocol/request.h"
#include "serial/serialportoperator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

namespace {

constexpr int kBaud = 9600;

std::vector<QueuedRequest> FiveReads()
{
    return {QueueRequest(QueryVoltageRequest()), QueueRequest(QueryCurrentRequest()),
            QueueRequest(QueryPowerRequest()), QueueRequest(QueryEnergyRequest()),
            QueueRequest(QueryWarningRequest())};
}

// Each run's wall ms of one voltage read, or of the five reads as one job.
bool ProgramRuns(const QString &path, int runs, bool five, std::vector<double> &ms)
{
    SerialPortOperator line;
    if (!line.Open(path, QStringLiteral("bench"), kBaud))
        return false;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer wall;
        wall.start();
        if (five) {
            auto promise = std::make_shared<std::promise<bool>>();
            std::future<bool> done = promise->get_future();
            line.SubmitJob(FiveReads(), true, nullptr, [promise](std::vector<ExchangeResult> results) {
                bool all = true;
                for (const ExchangeResult &r : results)
                    all = all && r.Answered();
                promise->set_value(all);
            });
            if (!done.get())
                return false;
        } else if (!line.ExchangeNow(QueryVoltageRequest()).Answered()) {
            return false;
        }
        ms.push_back(wall.nsecsElapsed() / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    if (!dir.isValid() || !InitLogger(dir.path()))
        return 1;
    FakeMeter meter;
    if (!meter.OpenPty())
        return 1;
    meter.SetReplyDelay(delayMs);
    const QByteArray path = meter.PortPath().toLocal8Bit();

    // Blocks in turns, so both see the same machine load.
    std::vector<double> programOne, programFive, peerOne, peerFive;
    for (int block = 0; block < 4; ++block) {
        if (!ProgramRuns(meter.PortPath(), runs / 4, false, programOne) ||
            !ProgramRuns(meter.PortPath(), runs / 4, true, programFive)) {
            std::fprintf(stderr, "the program's exchange failed\n");
            return 1;
        }
        for (int i = 0; i < runs / 4; ++i) {
            const double one = LibmodbusReadOnceMs(path.constData(), kBaud, 2, 0x000E, 1);
            if (one < 0) {
                std::fprintf(stderr, "libmodbus read failed\n");
                return 1;
            }
            peerOne.push_back(one);
        }
        const std::vector<double> five = LibmodbusFiveReadsMs(path.constData(), kBaud, runs / 4);
        peerFive.insert(peerFive.end(), five.begin(), five.end());
    }

    std::printf("fake meter answering after %d ms, pseudo-terminal, libmodbus %s\n\n", delayMs,
                LibmodbusVersion().c_str());
    PrintSpreadHeader("ms");
    PrintSpread("one exchange, program", programOne);
    PrintSpread("one exchange, libmodbus", peerOne);
    PrintSpread("five reads of one meter, program", programFive);
    PrintSpread("five reads of one meter, libmodbus", peerFive);
    std::printf("\nratio program / libmodbus (medians): one exchange %.2f, five reads %.2f\n",
                SpreadOf(programOne).median / SpreadOf(peerOne).median,
                SpreadOf(programFive).median / SpreadOf(peerFive).median);
    return 0;
}
