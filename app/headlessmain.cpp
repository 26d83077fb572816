// meter-assistant-headless: the service, which `meter-assistant --headless`
// becomes. It links the recorder and no widget.
#include "base/version.h"
#include "recorder/headless.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("meter-assistant %s\n", kMeterVersion);
            return 0;
        }
    }
    return RunHeadlessRecorder(argc, argv);
}
