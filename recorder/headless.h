#pragma once

// meter-assistant --headless: the recorder without a display or widgets (a
// QCoreApplication): every saved meter opened, whatever "open at start" says,
// polling, day energy, stored readings, MQTT publishing and the HTTP API,
// until SIGTERM or SIGINT. 0 after a clean end, 1 when the data folder is
// recorded by another process or cannot be used.
int RunHeadlessRecorder(int argc, char *argv[]);
