#pragma once

#include "api/apiserver.h"
#include "recorder/recorderlock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// The start-up the window and the headless service share, and its end:
// data folder and log, cfg.conf, the folder's lock, meter.db, the readings'
// spans, the last day of readings in the background, MQTT publishing and the
// HTTP API. The window adds its widgets, the service its signals and the
// opening of every saved meter. GUI (main) thread only.
class RecorderCore {
public:
    enum class Opened { Yes, Held };
    // Opens meter.db at the path; false when the program cannot go on.
    using DatabaseOpener = std::function<bool(const QString &path)>;

    explicit RecorderCore(RecorderKind kind);
    // Stops as Stop() does.
    ~RecorderCore();

    // Before the application object: makes the data folder (a line on stderr
    // when it cannot) and starts the log with "main:start". The folder.
    static QString PrepareDataFolder();

    // cfg.conf and the folder's lock. Held: Holder() says who records the
    // folder; logged and on stderr.
    Opened Open(const QString &dataDir);
    [[nodiscard]] const RecorderHolder &Holder() const { return m_holder; }
    // meter.db, through opener (the window's shows what is wrong) or, without
    // one, directly with the reason logged; then the readings' spans.
    bool OpenDatabase(const DatabaseOpener &opener = DatabaseOpener());

    // The last day of readings and MQTT publishing once context's event loop
    // runs, and the API now; the API's outcome, detail as ApiServer gives it.
    ApiServer::Outcome StartRecording(QObject *context, QString &apiDetail);

    // The API, polling (a cycle in flight gets a moment to end, else it is
    // dropped whole), MQTT ("offline" to the broker), the ports, the history
    // thread; then, in the service, meter.db. Idempotent.
    void Stop();

    RecorderCore(const RecorderCore &) = delete;
    RecorderCore &operator=(const RecorderCore &) = delete;

private:
    RecorderKind m_kind;
    QString m_dataDir;
    RecorderHolder m_holder;
    std::unique_ptr<RecorderLock> m_lock;
    ApiServer m_api;
    QThread *m_history = nullptr;
    bool m_databaseOpen = false;
    bool m_rebuildStarted = false;
    bool m_stopped = false;
};
