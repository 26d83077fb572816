#include "app/scancommand.h"
#include "app/startup.h"
#include "base/version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before anything starts, so it touches no data folder or display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("meter-assistant %s\n", kMeterVersion);
            return 0;
        }
    }
    // Needs neither a display nor the data folder: decided before either starts.
    if (IsScanCommand(argc, argv))
        return RunScanCommand(argc, argv);
    return RunMeterAssistant(argc, argv);
}
