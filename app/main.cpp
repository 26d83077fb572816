#include "app/scancommand.h"
#include "app/startup.h"
#include "base/version.h"
#include "recorder/headless.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// The headless service is a program of its own beside this one, linking no
// widget: exec'd in this process (same pid), it has no widget library loaded.
void ExecHeadless(char *argv[])
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "meter-assistant-headless";
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "meter-assistant: %s not found, running headless in this process\n", path.c_str());
}
#endif

} // namespace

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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
#ifndef _WIN32
            ExecHeadless(argv);
#endif
            return RunHeadlessRecorder(argc, argv);
        }
    }
    return RunMeterAssistant(argc, argv);
}
