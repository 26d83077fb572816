#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The headless service as its unit starts it (`meter-assistant --headless`),
// in a folder of its own and with no display variables at all: XDG_DATA_HOME
// and HOME below the folder, DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// removed from the child's environment.
class ServiceRun {
public:
    // A meter behind a loopback gateway, as a NET row of cfg.conf.
    struct NetMeter {
        quint16 port = 0;
        QString alias;
        int address = 2;
    };

    // folder: empty for a temporary one of its own, else that one (shared by two runs).
    explicit ServiceRun(const QString &folder = QString());
    ~ServiceRun();

    [[nodiscard]] QString DataDir() const;
    // Writes cfg.conf: the NET rows, then the extra groups as given.
    bool WriteConfig(const QList<NetMeter> &meters, const QByteArray &extraGroups = QByteArray());
    // Starts the program with the arguments (--headless unless told otherwise).
    bool Start(const QStringList &arguments = {QStringLiteral("--headless")}, bool display = false);
    // Until the log (flushed every few seconds) holds the text. Only what
    // was written since this run's start counts.
    bool WaitForLog(const QByteArray &text, int timeoutMs = 30000);
    [[nodiscard]] QByteArray LogText() const;
    // The API's port from the log's "api: serving" line, 0 before it.
    [[nodiscard]] int ApiPort() const;
    // SIGTERM; true once it ended (within timeoutMs), with its exit code.
    bool Terminate(int timeoutMs, int &exitCode);
    void Kill();
    bool WaitForEnd(int timeoutMs);
    [[nodiscard]] qint64 Pid() const { return m_process.processId(); }
    [[nodiscard]] QProcess &Process() { return m_process; }
    // What it wrote to stdout and stderr.
    QByteArray Output();

    // The id the API and MQTT give a meter behind 127.0.0.1:port at address 2.
    static QString MeterId(quint16 port);

    ServiceRun(const ServiceRun &) = delete;
    ServiceRun &operator=(const ServiceRun &) = delete;

private:
    QTemporaryDir m_own;
    QString m_folder;
    QProcess m_process;
    qint64 m_logOffset = 0; // the log's size when this run started
};

struct HttpAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray contentType;
};

// GET http://127.0.0.1:port<target> through cpp-httplib, with a bearer token when given.
HttpAnswer HttpGet(int port, const QByteArray &target, const QByteArray &token = QByteArray());
