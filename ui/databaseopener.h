#pragma once

#include "data/energydbmgr.h"

#include <QString>

// Opens meter.db for the program's start. A file another program holds
// locked is tried again for up to waitMs, a small window saying so while the
// events go on; any other problem, or a lock that outlasts the wait, is
// logged and, when tellUser, shown in a message box naming the file, the
// reason and the log. Nothing is moved or deleted. False when the program
// cannot go on; failure then says why.
bool OpenDatabaseAtStart(const QString &path, const QString &logPath, bool tellUser, int waitMs = 10000,
                         DbOpenFailure *failure = nullptr);

// The message box's text for a failure.
QString DatabaseFailureText(const QString &path, const DbOpenFailure &failure, const QString &logPath, int waitedMs);
