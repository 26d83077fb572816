#pragma once

// The program's start-up and event loop: data folder, log, configuration,
// catalogue, style sheet, database, main window, then MQTT publishing when
// the settings enable it. Returns the exit code. The demo, the start-up tests
// and the benchmarks run it in their own process.
int RunMeterAssistant(int argc, char *argv[]);
