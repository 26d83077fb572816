#pragma once

#include "protocol/replyframe.h"
#include "serial/exchange.h"
#include "serial/meterendpoint.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The I/O of one serial line, living in its port thread: the port, the queue
// of jobs with one exchange in flight, the framing of replies and the reply
// timer. Every member function runs in the port thread.
//
// A reply is complete when the bytes since the write form the frame the
// request calls for (address, function, byte count or register, CRC). After
// an exchange ends without one, the meter may still answer it, and its reply
// would look like the next request's when both have the same length. So the
// line then writes nothing until that late reply has come (whose delay also
// teaches the line a longer timeout) or the longest timeout has passed, and
// then first sends a read of a length no other request has: once its reply
// is in, whatever came before it is gone and the line is in step again.
class SerialLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 200;
    // The most a line's timeout grows to for a meter or gateway that answers late.
    static constexpr int kMaxReplyTimeoutMs = 2000;
    static constexpr int kConnectTimeoutMs = 5000;
    // Reconnects to a lost gateway back off from the first to the last.
    static constexpr int kFirstReconnectMs = 1000;
    static constexpr int kLastReconnectMs = 30000;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    using OpenDone = std::function<void(bool opened, const QString &error)>;

    // Opens (or reopens) a serial port at 8N1 or connects to a TCP gateway;
    // done gets the outcome (the port's or socket's error text on failure).
    // A TCP line that loses its connection later reconnects by itself.
    void Open(const MeterEndpoint &endpoint, OpenDone done);
    // Closes the port; queued and running jobs end as Closed.
    void Close();
    void Enqueue(std::shared_ptr<ExchangeJob> job);
    // Runs f in the port thread, after what was posted before it; from any thread.
    void Post(std::function<void()> f);

    [[nodiscard]] bool IsOpen() const { return m_open.load(); }
    // The line's reply timeout now (safe from any thread).
    [[nodiscard]] int ReplyTimeoutMs() const { return m_timeoutMs.load(); }

    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

Q_SIGNALS:
    void receive_data(QByteArray data);

private:
    void RunPosted();

    enum class State { Idle, AwaitingReply, AwaitingSync, HoldingForLateReply };
    enum class Sync { InStep, AwaitingLateReply, NeedsSync };

    void OnReadyRead();
    void OnTimer();
    void OnError(QSerialPort::SerialPortError error);
    void OnConnected();
    void OnSocketError();
    void Reconnect();
    [[nodiscard]] QIODevice *Device() const;
    // Modbus TCP: whole ADUs of the transaction in flight, as RTU frames.
    QByteArray TakeTcpReplies(const QByteArray &batch);

    // Starts the next write if the line is free.
    void Pump();
    void Write(const QByteArray &frame);
    void StartTimer(int ms);
    // A reply, exception or corruption of the exchange in flight.
    void CheckReply();
    // Whether the late reply awaited is among the bytes; learns its delay.
    bool FoundLateReply();
    void FinishExchange(ExchangeStatus status, std::unique_ptr<Response> response);
    void FinishJob();
    void FailAll(ExchangeStatus status);
    void MarkLate(const ReplyShape &shape, qint64 writtenAtMs);

    QSerialPort *m_port;
    QTcpSocket *m_socket;
    MeterEndpoint m_endpoint;
    OpenDone m_openDone;    // a TCP open waiting for its connection
    QTimer m_connectTimer;  // bounds a connection attempt
    QTimer m_reconnectTimer;
    int m_reconnectDelayMs = 0;
    bool m_wantConnected = false; // a TCP line opened and not closed since
    quint16 m_transaction = 0;
    QByteArray m_tcpBuffer; // Modbus TCP bytes not yet a whole ADU
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::deque<std::shared_ptr<ExchangeJob>> m_queue;
    std::shared_ptr<ExchangeJob> m_job; // the job in flight
    std::vector<ExchangeResult> m_results;
    std::size_t m_next = 0; // index of the job's request in flight
    QByteArray m_received;  // since the last write
    int m_discarded = 0;    // bytes of m_received dropped since the last write
    State m_state = State::Idle;
    Sync m_sync = Sync::InStep;
    ReplyShape m_expected;
    qint64 m_writtenAtMs = 0;
    ReplyShape m_late; // the reply still awaited while out of step
    qint64 m_lateWrittenAtMs = 0;
    // Work handed over from other threads, behind a lock every tool can see.
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_timeoutMs{kReplyTimeoutMs};
};
