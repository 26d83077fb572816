// libmodbus against the fake meter on a pseudo-terminal (5 ms reply delay by
// default): one exchange and one meter's five reads, median and p95 in ms.
// Usage: bench_libmodbus_peer [runs] [baud] [reply delay ms]
#include "data_measure.h"
#include "fakemeter.h"
#include "libmodbuspeer.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int baud = argc > 2 ? std::atoi(argv[2]) : 9600;
    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (runs < 1 || baud < 1 || delayMs < 0)
        return 2;
    FakeMeter meter;
    if (!meter.OpenPty())
        return 1;
    meter.SetReplyDelay(delayMs);
    const QByteArray path = meter.PortPath().toLocal8Bit();
    std::printf("fake meter on %s, reply delay %d ms, %d baud, libmodbus %s\n\n", path.constData(), delayMs, baud,
                LibmodbusVersion().c_str());

    std::vector<double> once;
    for (int i = 0; i < runs; ++i) {
        const double ms = LibmodbusReadOnceMs(path.constData(), baud, FakeMeter::kAddress, 0x000E, 1);
        if (ms < 0)
            return 1;
        once.push_back(ms);
    }
    const std::vector<double> five = LibmodbusFiveReadsMs(path.constData(), baud, runs);
    if (static_cast<int>(five.size()) != runs)
        return 1;

    PrintSpreadHeader("ms");
    PrintSpread("one read, 0x000E x1", once);
    PrintSpread("five reads of one meter", five);
    std::printf("\nrequests answered by the fake meter: %d\n", meter.RepliesSent());
    return 0;
}
