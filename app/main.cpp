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
    return RunMeterAssistant(argc, argv);
}
