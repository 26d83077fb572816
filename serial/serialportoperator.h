#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class QSerialPort;
class Request;
class Response;
class SerialPortThread;

// The connection to one meter: owns its serial port and the port thread in
// which every read and write of that port happens.
class SerialPortOperator : public QObject {
    Q_OBJECT
    friend class SerialPortThread;

public:
    static constexpr int kExchangeWaitMs = 200;
    // How long after a failed exchange a late reply is still waited out.
    static constexpr int kLateReplyGuardMs = 300;
    // Generous: a slow adapter may take long to open, and reporting a late
    // success as a failure would destroy an open port.
    static constexpr int kOpenTimeoutMs = 5000;

    explicit SerialPortOperator(QObject *parent = nullptr);
    ~SerialPortOperator() override;

    // Opens (or reopens) the port at 8N1 and gives the outcome of that attempt.
    bool Open(const QString &portName, const QString &alias, int baudRate);
    // Writes the request's frame, waits a fixed 200 ms, and hands out a copy of
    // the response decoded meanwhile (owned by the caller).
    bool Exchange(Request *request, Response **response);

    [[nodiscard]] QString GetPortName() const;
    [[nodiscard]] QString GetAlias() const;

    SerialPortOperator(const SerialPortOperator &) = delete;
    SerialPortOperator &operator=(const SerialPortOperator &) = delete;

Q_SIGNALS:
    void ReopenSignal();
    void CloseSignal();
    void WriteSerialPortSignal(QByteArray frame);
    void receive_data(QByteArray data);

private:
    // Port thread: records the end of the open attempt numbered `attempt`.
    void FinishOpenAttempt(int attempt, bool opened);
    // Port thread: puts a decoded response (or none) in the slot.
    void ReplaceResponse(Response *response);

    SerialPortThread *m_thread = nullptr;
    QSerialPort *m_port = nullptr;
    Response *m_response = nullptr; // guarded by m_responseMutex
    QByteArray m_received;          // port thread only: bytes since the last request
    QString m_portName;
    QString m_alias;
    int m_baudRate = 0;
    std::atomic<int> m_pendingType{0};
    std::mutex m_responseMutex;
    std::mutex m_exchangeMutex;
    // After an exchange that found no reply, the meter may still answer it;
    // the next exchange starts only once that late reply can no longer be
    // taken for its own. Guarded by m_exchangeMutex.
    std::chrono::steady_clock::time_point m_quietUntil{};
    std::atomic<bool> m_opened{false};
    mutable std::mutex m_namesMutex; // guards m_portName, m_alias, m_baudRate

    // Open attempts requested and finished; Open waits for its own number.
    std::mutex m_openMutex;
    std::condition_variable m_openDone;
    int m_openRequested = 0;
    int m_openFinished = 0;
};
