#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The broker password, kept in the system credential store (Secret Service,
// KWallet, Windows Credential Manager, macOS Keychain) under the service
// "meter-assistant" and the key "mqtt:<user>@<host>". Never in cfg.conf or the
// log. A password given in this run is also kept in memory until the program
// ends, so it works even where no store is available. GUI thread only; every
// result comes later, through context's event loop.
namespace PasswordStore {

// found: a password was there (in memory or in the store); problem: why the
// store could not be read, empty when it answered (also "not there").
using ReadDone = std::function<void(const QString &password, bool found, const QString &problem)>;
// stored: in the system store; otherwise it lasts for this run only.
using WriteDone = std::function<void(bool stored, const QString &problem)>;

void Read(const QString &host, const QString &user, QObject *context, ReadDone done);
void Write(const QString &host, const QString &user, const QString &password, QObject *context, WriteDone done);

// Forgets what this run was given (tests).
void ForgetSessionPasswords();

} // namespace PasswordStore
