#pragma once

#include <QtGlobal>

// What the polling cycles have done since the start: cycles that polled at
// least one meter, and how long they took (first read queued to last reply).
struct PollingStatistics {
    quint64 cycles = 0;
    qint64 lastDurationMs = 0;
    qint64 totalDurationMs = 0;
    bool inFlight = false; // a cycle's reads are still on their lines
};
