#pragma once

#include <QString>

// Creates the process-wide rotating file logger in <dataDir>/logs/rotating.txt.
// Later calls do nothing. Returns false when the log file could not be opened;
// the log functions then stay silent.
bool InitLogger(const QString &dataDir);
// The log file InitLogger writes for that data folder.
QString LogFilePath(const QString &dataDir);

// One line at level info / error. A null text, or a call before InitLogger,
// does nothing. Safe from any thread.
void LogInfo(const char *text);
void LogError(const char *text);
