#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

class QThread;
class QTimer;
class Request;
class Response;
class SerialPortOperator;

// The registry of open meter ports (by port name, plain string order), the
// current port, the synchronous exchange and the 5000 ms polling thread.
// Lock order: registry lock, then an operator's exchange lock, then its
// response lock. The current-port lock is never combined with another.
class SerialPortMgr : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollingIntervalMs = 5000;

    static SerialPortMgr *GetInstance();

    bool OpenPort(const QString &portName, const QString &alias, int baudRate);
    bool ClosePort(const QString &portName);
    [[nodiscard]] bool HasPort(const QString &portName) const;
    static QStringList GetAvailablePorts();

    bool SetCurrentPort(const QString &portName);
    [[nodiscard]] QString GetCurrentPort() const;
    bool SetCurrentPortByAlias(const QString &alias);
    [[nodiscard]] QString GetCurrentAlias() const;
    QStringList GetAliasList();

    // Exchange on the current port; timeoutMs is accepted for the callers'
    // sake, the exchange always waits its fixed 200 ms.
    bool SendRequest(Request *request, Response **response, int timeoutMs);

    // Starts or stops the polling timer (not from the polling thread). Tests
    // and tools that run the cycle themselves stop it.
    void SetPollingEnabled(bool enabled);

    SerialPortMgr(const SerialPortMgr &) = delete;
    SerialPortMgr &operator=(const SerialPortMgr &) = delete;

Q_SIGNALS:
    void SerialPortChange();

public Q_SLOTS:
    // The polling cycle; runs in the polling thread.
    void OnTimeout();

private:
    SerialPortMgr();
    // Stops polling and closes every port before the application object goes.
    static void Shutdown();
    // The registry lock for a GUI call. Cycles run back to back once they take
    // longer than the interval, and a plain mutex would let the polling thread
    // take it again at once: a waiting caller makes the next cycle wait instead.
    std::unique_lock<std::mutex> LockRegistryForCaller();

    QMap<QString, SerialPortOperator *> m_registry;
    std::mutex m_registryMutex;
    std::atomic<int> m_registryCallers{0}; // GUI calls waiting for m_registryMutex
    mutable std::mutex m_currentMutex;
    QString m_currentPort;
    QThread *m_pollingThread = nullptr;
    QTimer *m_pollingTimer = nullptr;
};
