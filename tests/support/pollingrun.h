#pragma once

// Runs one polling cycle in the polling thread and waits, with the caller's
// event loop running, until it has stored every meter's results. False when
// it did not end within timeoutMs.
bool RunPollingCycle(int timeoutMs = 15000);
