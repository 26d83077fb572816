#pragma once

#include <QObject>

// Runs one polling cycle in the polling thread and waits, with the caller's
// event loop running, until it has stored every meter's results. False when
// it did not end within timeoutMs.
bool RunPollingCycle(int timeoutMs = 15000);

// Counts the polling cycles that end while it lives. The signal comes from the
// polling thread and is taken queued, so the count is only ever touched in the
// thread that made this (a QSignalSpy would append to its list in the polling
// thread while a QTRY loop reads it).
class CycleEndCount {
public:
    CycleEndCount();
    [[nodiscard]] int Count() const { return m_count; }

private:
    int m_count = 0;
    QObject m_receiver;
};
