#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT (on Windows the console's Ctrl+C, close and shut-down
// events) end the event loop: the handler only writes a byte to a pipe,
// which the event loop reads, so nothing unsafe runs inside the handler.
// One per process, made after the application object.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the handlers could not be installed.
    [[nodiscard]] bool IsInstalled() const { return m_installed; }

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

Q_SIGNALS:
    // In the event loop's thread, before the loop is asked to quit.
    void Received(int signal);

private:
    bool m_installed = false;
    QSocketNotifier *m_notifier = nullptr;
};
