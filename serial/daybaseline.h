#pragma once

#include <QString>

// The energy count at which each port's day began ("<port>_<day>"), in memory
// for the life of the process. Safe from any thread.
bool GetDayBaseline(const QString &portName, int day, int &baseline);
void SetDayBaseline(const QString &portName, int day, int baseline);
// Drops every day of that port (port names compared without regard to case).
void RemoveDayBaselines(const QString &portName);
