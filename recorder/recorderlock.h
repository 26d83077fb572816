#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// Who records a data folder: the desktop window or the headless service.
enum class RecorderKind { Window, Service };

// The process that holds a data folder's lock.
struct RecorderHolder {
    qint64 pid = 0;
    bool kindKnown = false;
    RecorderKind kind = RecorderKind::Window;
};

// One recorder per data folder: <dataDir>/recorder.lock (QLockFile, which
// takes over the lock of a process that is no longer running) and beside it
// recorder.info, "pid=<pid>" and "kind=window|service", telling the next
// one who holds the folder. Released when destroyed.
class RecorderLock {
public:
    explicit RecorderLock(const QString &dataDir);
    ~RecorderLock();

    // True when this process now holds the folder, or when no lock file can
    // be made there at all (the folder's own failure then shows on its use);
    // false when another process holds it: holder says which.
    bool Acquire(RecorderKind kind, RecorderHolder &holder);

    RecorderLock(const RecorderLock &) = delete;
    RecorderLock &operator=(const RecorderLock &) = delete;

private:
    QString m_infoPath;
    QLockFile m_lock;
    bool m_held = false;
};

// "the service" or "the window", for the log.
QString RecorderKindText(RecorderKind kind);
