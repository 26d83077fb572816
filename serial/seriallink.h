#pragma once

#include "protocol/replyframe.h"
#include "serial/exchange.h"
#include "serial/linestats.h"
#include "serial/meterendpoint.h"
#include "serial/replywait.h"
#include "serial/ttydescriptor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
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
//
// A line once open stays wanted until Close(): a port that fails or vanishes,
// or a gateway that drops, is tried again by its path or address, ever less
// often while it stays away. Incoming bytes cost bounded work: the device's
// buffer is bounded, bytes that can't be the reply awaited are skipped in
// one pass, and a line taking in far more than a meter could send pauses its
// reading for the rest of a short window, so a peer that never stops sending
// is slowed down by its own flow control instead of taking a core.
//
// On Unix a serial line's thread holds the port's notifier off while a reply
// is on the wire (a thread polling a tty wakes at every byte) and reads it
// once due by the line's baud rate: from its first byte on, or, once the
// meter's turnaround is known (ReplyClock), from the write on, so that a
// reply costs one wake-up. Bytes not in by then are waited for by the
// notifier again. What
// the reply timer finds unread is read before the exchange ends; requests go
// out at once, not at a later turn of the event loop.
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
    // Bytes read in one go, and the most the device buffers while unread.
    static constexpr int kReadChunkBytes = 16384;
    // The most a line takes in per window before it pauses reading till the
    // window's end: far above what any meter line carries (9600 baud is 960 B/s).
    static constexpr int kIntakeWindowMs = 100;
    static constexpr int kIntakeBudgetBytes = 4 * kReadChunkBytes;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    using OpenDone = std::function<void(bool opened, const QString &error)>;

    // Opens (or reopens) a serial port at 8N1 or connects to a TCP gateway;
    // done gets the outcome of this first attempt (the port's or socket's
    // error text on failure). A line lost later comes back by itself.
    void Open(const MeterEndpoint &endpoint, OpenDone done);
    // Closes the port for good; queued and running jobs end as Closed.
    void Close();
    void Enqueue(std::shared_ptr<ExchangeJob> job);
    // Runs f in the port thread, after what was posted before it; from any thread.
    void Post(std::function<void()> f);

    [[nodiscard]] bool IsOpen() const { return m_open.load(); }
    // The line's reply timeout now (safe from any thread).
    [[nodiscard]] int ReplyTimeoutMs() const { return m_timeoutMs.load(); }
    // Safe from any thread.
    [[nodiscard]] LineStatus Status() const;
    // The counters of the meter at that address on this line (safe from any thread).
    [[nodiscard]] ExchangeCounters Counters(int address) const;

    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

private:
    void RunPosted();

    enum class State { Idle, AwaitingReply, AwaitingSync, HoldingForLateReply };
    enum class Sync { InStep, AwaitingLateReply, NeedsSync };

    void OnReadyRead();
    void OnResumeReading();
    void OnTimer();
    void OnError(QSerialPort::SerialPortError error);
    void OnConnected();
    void OnSocketError();
    void Reconnect();
    bool OpenSerialPort();
    // The line was lost: offline until a later try brings it back.
    void LineLost(const QString &error);
    void ScheduleRetry(const QString &error);
    void LineUp();
    void SetStatus(LineState state, int retryDelayMs = 0, const QString &error = QString());
    [[nodiscard]] QIODevice *Device() const;
    // False once the window's budget is spent: reading then pauses.
    bool CountIntake(int bytes);
    void TakeBytes(const char *data, int size);
    // Modbus TCP: the ADU of the transaction in flight, as an RTU frame, out of m_tcpBuffer.
    void TakeTcpReply();
    // Bytes that arrived while nothing was awaited.
    void DropIdle(int bytes);
    // Whatever is pending belongs to no request in flight.
    void DropStale();

    // Starts the next write if the line is free.
    void Pump();
    void StartNext();
    // Holds the port's notifier off till a begun reply is due, or lets it wake at the next byte.
    void ArrangeRead();
    void OnReplyDue();
    // Stops holding the notifier off and waiting for the reply's wire time.
    void ReleaseNotifier();
    // The wire time of that many bytes at the line's baud rate, whole ms, at least 1.
    [[nodiscard]] int WireMs(int bytes) const;
    // Takes what the port holds though it did not wake for it; whether that ended the exchange.
    bool DrainEndedExchange();
    // Reads the descriptor till it is empty or the exchange in flight has ended;
    // whether it ended. `got`: whether any byte came.
    bool ReadUntilEnded(bool &got);
    void Write(const QByteArray &frame);
    [[nodiscard]] qint64 NowUs() const { return m_clock.nsecsElapsed() / 1000; }
    [[nodiscard]] int SinceWriteMs() const { return static_cast<int>((NowUs() - m_writtenAtUs) / 1000); }
    void StartTimer(int ms);
    // A reply, exception or corruption of the exchange in flight.
    void CheckReply();
    // The sync read's reply among the bytes.
    void CheckSync();
    // Whether the late reply awaited is among the bytes; learns its delay.
    bool FoundLateReply();
    // Keeps of m_received only what could still begin a frame of that length.
    void KeepTail(int frameLength);
    void FinishExchange(ExchangeStatus status, std::unique_ptr<Response> response);
    void FinishJob();
    void FailAll(ExchangeStatus status);
    void MarkLate(const ReplyShape &shape, qint64 writtenAtMs);
    // Counts the exchange for its meter and hands it to the bus monitor if one watches.
    void Record(ExchangeVerdict verdict, int address, const QByteArray &request, const QByteArray &reply,
                int latencyMs, int dropped, int exceptionCode = 0, bool isRequest = true);
    // Whether a whole frame with a valid CRC, of another device or function, starts at `from`.
    [[nodiscard]] bool WrongFrameAt(int from) const;

    QSerialPort *m_port;
    TtyDescriptor m_tty; // the open port's descriptor, beside m_port
    bool m_holding = false; // the port's notifier held off
    unsigned m_writes = 0; // requests written since the start
    QTcpSocket *m_socket;
    MeterEndpoint m_endpoint;
    OpenDone m_openDone;    // a TCP open waiting for its connection
    QTimer m_connectTimer;  // bounds a connection attempt
    QTimer m_reconnectTimer;
    QTimer m_resumeTimer; // ends a pause of reading
    int m_reconnectDelayMs = 0;
    bool m_wantOpen = false; // opened once and not closed since
    quint16 m_transaction = 0;
    QByteArray m_tcpBuffer; // Modbus TCP bytes not yet the awaited ADU
    QTimer m_timer;
    QTimer m_wireTimer; // a begun reply's bytes are due
    QElapsedTimer m_clock;
    std::deque<std::shared_ptr<ExchangeJob>> m_queue;
    std::shared_ptr<ExchangeJob> m_job; // the job in flight
    std::vector<ExchangeResult> m_results;
    std::size_t m_next = 0; // index of the job's request in flight
    QByteArray m_received;  // since the last write, what could still be a reply
    int m_discarded = 0;    // bytes dropped since the last write
    int m_idleDropped = 0;  // bytes dropped while nothing was in flight
    bool m_stale = false;   // bytes came that no exchange took: clear before writing
    bool m_sawWrongFrame = false;
    bool m_readPaused = false;
    qint64 m_intakeWindowStart = 0;
    int m_intakeBytes = 0;
    std::array<char, kReadChunkBytes> m_chunk{};
    QByteArray m_wireRequest; // the bytes of the last write
    QByteArray m_lateRequest; // of the exchange whose late reply is awaited
    State m_state = State::Idle;
    Sync m_sync = Sync::InStep;
    ReplyShape m_expected;
    qint64 m_writtenAtUs = 0; // on m_clock
    ReplyClock m_replyClock;
    qint64 m_replyDueUs = -1;  // after the write, when the reply is planned to be read; -1: by the notifier
    qint64 m_firstByteUs = -1; // after the write, when the reply's first byte was in; -1: not seen
    ReplyShape m_late; // the reply still awaited while out of step
    qint64 m_lateWrittenAtMs = 0;
    // Work handed over from other threads, behind a lock every tool can see.
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_timeoutMs{kReplyTimeoutMs};
    mutable std::mutex m_statusMutex;
    LineStatus m_status;                      // guarded by m_statusMutex
    std::map<int, ExchangeCounters> m_counters; // by address, guarded by m_statusMutex
    std::map<int, QString> m_meterNames;      // by address, port thread only
};
