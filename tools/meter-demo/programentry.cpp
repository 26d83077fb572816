// The program's own entry under another name, so a test or a benchmark can
// run the real start-up in its process and look at the window it shows.
#define main MeterAssistantMain
#include "app/main.cpp"
