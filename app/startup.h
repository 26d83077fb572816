#pragma once

// The program's start-up and event loop: the recorder's core (data folder,
// log, configuration, the folder's lock, database, publishing, the API),
// catalogue, style sheet and main window. Returns the exit code. The demo,
// the start-up tests and the benchmarks run it in their own process.
int RunMeterAssistant(int argc, char *argv[]);
