#include "serial/seriallink.h"

#include "base/logger.h"
#include "base/queuedcall.h"
#include "protocol/modbusframe.h"
#include "protocol/responsedecoder.h"
#include "serial/busmonitor.h"
#include "serial/replywait.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>

#ifndef _WIN32
#include <poll.h>
#endif

namespace {

constexpr int kMbapHeaderBytes = 7; // transaction, protocol, length, unit id
constexpr int kMostMbapBytes = 6 + 254;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr int kExceptionLength = 5;

// The device a path names now: a stable name (/dev/serial/by-id) points at
// whichever ttyUSB the adapter got this time. Empty while the target is missing.
QString ResolvedDevice(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    return info.canonicalFilePath();
}

// Whether an open port's device is gone: a tty that hung up polls as such;
// a read error without a hang-up (a read racing a flush) is no loss.
bool PortHungUp(QSerialPort *port, const QString &path)
{
    if (!path.isEmpty() && !QFileInfo::exists(path))
        return true;
#ifndef _WIN32
    pollfd fd{static_cast<int>(port->handle()), POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0)
        return true;
    return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    Q_UNUSED(port);
    return true;
#endif
}

QByteArray Hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

} // namespace

SerialLink::SerialLink(QObject *parent)
    : QObject(parent), m_port(new QSerialPort(this)), m_socket(new QTcpSocket(this)), m_connectTimer(this),
      m_reconnectTimer(this), m_resumeTimer(this), m_timer(this), m_wireTimer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_wireTimer.setSingleShot(true);
    m_wireTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_wireTimer, &QTimer::timeout, this, &SerialLink::OnReplyDue);
    m_connectTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    m_resumeTimer.setSingleShot(true);
    m_clock.start();
    // Bounded: what a flood sends beyond this waits in the kernel or at the peer.
    m_port->setReadBufferSize(kReadChunkBytes);
    m_socket->setReadBufferSize(kReadChunkBytes);
    connect(&m_timer, &QTimer::timeout, this, &SerialLink::OnTimer);
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::OnReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::OnError);
    connect(m_socket, &QTcpSocket::readyRead, this, &SerialLink::OnReadyRead);
    connect(m_socket, &QTcpSocket::connected, this, &SerialLink::OnConnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SerialLink::OnSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &SerialLink::OnSocketError);
    connect(&m_connectTimer, &QTimer::timeout, this, &SerialLink::OnSocketError);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SerialLink::Reconnect);
    connect(&m_resumeTimer, &QTimer::timeout, this, &SerialLink::OnResumeReading);
}

SerialLink::~SerialLink()
{
    FailAll(ExchangeStatus::Closed);
}

LineStatus SerialLink::Status() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_status;
}

ExchangeCounters SerialLink::Counters(int address) const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    const auto it = m_counters.find(address);
    return it == m_counters.end() ? ExchangeCounters() : it->second;
}

void SerialLink::SetStatus(LineState state, int retryDelayMs, const QString &error)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // A retry keeps the time the line was lost.
    if (m_status.state != state || state != LineState::Retrying)
        m_status.sinceMsecs = QDateTime::currentMSecsSinceEpoch();
    m_status.state = state;
    m_status.retryDelayMs = retryDelayMs;
    m_status.error = error;
}

void SerialLink::Open(const MeterEndpoint &endpoint, OpenDone done)
{
    Close();
    m_endpoint = endpoint;
    m_replyClock = ReplyClock(endpoint.baudRate);
    m_meterNames.clear();
    m_received.clear();
    m_tcpBuffer.clear();
    m_sync = Sync::InStep;
    m_timeoutMs = kReplyTimeoutMs;
    m_reconnectDelayMs = kFirstReconnectMs;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_counters.clear();
    }
    if (endpoint.IsTcp()) {
        m_wantOpen = true;
        m_openDone = std::move(done);
        Reconnect();
        return;
    }
    if (!OpenSerialPort()) {
        qDebug() << "open it failed";
        if (done)
            done(false, m_port->errorString());
        return;
    }
    qDebug() << "Port have been opened";
    m_wantOpen = true;
    LineUp();
    if (done)
        done(true, QString());
}

bool SerialLink::OpenSerialPort()
{
    const QString device = ResolvedDevice(m_endpoint.device);
    m_port->setPortName(device.isEmpty() ? m_endpoint.device : device);
    m_port->setBaudRate(m_endpoint.baudRate, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (device.isEmpty() || !m_port->open(QIODevice::ReadWrite))
        return false;
    m_port->clear(QSerialPort::AllDirections);
    m_holding = false;
#ifndef _WIN32
    m_tty.Attach(m_port);
#endif
    return true;
}

void SerialLink::LineUp()
{
    m_received.clear();
    m_tcpBuffer.clear();
    m_stale = false;
    m_sync = Sync::InStep;
    m_state = State::Idle;
    m_reconnectDelayMs = kFirstReconnectMs;
    m_open = true;
    SetStatus(LineState::Open);
}

void SerialLink::Close()
{
    // Before the abort below, whose disconnect comes back to OnSocketError.
    m_wantOpen = false;
    m_open = false;
    m_timer.stop();
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    m_resumeTimer.stop();
    m_readPaused = false;
    ReleaseNotifier();
    m_tty.Detach();
    if (m_port->isOpen())
        m_port->close();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    FailAll(ExchangeStatus::Closed);
    m_state = State::Idle;
    SetStatus(LineState::Closed);
    if (m_openDone) {
        const OpenDone done = std::move(m_openDone);
        m_openDone = nullptr;
        done(false, tr("closed"));
    }
}

QIODevice *SerialLink::Device() const
{
    if (m_endpoint.IsTcp())
        return m_socket;
    return m_port;
}

void SerialLink::Reconnect()
{
    if (m_endpoint.IsTcp()) {
        m_socket->abort();
        // Started first: an attempt may fail within connectToHost itself.
        m_connectTimer.start(kConnectTimeoutMs);
        m_socket->connectToHost(m_endpoint.device, static_cast<quint16>(m_endpoint.tcpPort));
        return;
    }
    if (!m_wantOpen)
        return;
    if (!OpenSerialPort()) {
        ScheduleRetry(m_port->errorString());
        return;
    }
    qDebug() << "port back, reopened" << m_endpoint.device;
    LogInfo(QStringLiteral("serial port %1 reopened").arg(m_endpoint.device).toUtf8().constData());
    LineUp();
    Pump();
}

void SerialLink::LineLost(const QString &error)
{
    // What is queued fails as if closed, its meters go offline, and the line
    // comes back by itself, ever less often while it stays away.
    m_open = false;
    m_timer.stop();
    m_resumeTimer.stop();
    m_readPaused = false;
    ReleaseNotifier();
    m_tty.Detach();
    if (m_port->isOpen())
        m_port->close();
    FailAll(ExchangeStatus::Closed);
    m_state = State::Idle;
    m_sync = Sync::InStep;
    LogError(QStringLiteral("line %1 lost (%2), retrying").arg(m_endpoint.LineName(), error).toUtf8().constData());
    ScheduleRetry(error);
}

void SerialLink::ScheduleRetry(const QString &error)
{
    SetStatus(LineState::Retrying, m_reconnectDelayMs, error);
    m_reconnectTimer.start(m_reconnectDelayMs);
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, kLastReconnectMs);
}

void SerialLink::OnConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    LineUp();
    if (m_openDone) {
        const OpenDone done = std::move(m_openDone);
        m_openDone = nullptr;
        done(true, QString());
    }
    Pump();
}

void SerialLink::OnSocketError()
{
    if (!m_endpoint.IsTcp())
        return;
    const bool connecting = m_openDone != nullptr;
    const QString error = m_socket->errorString();
    m_connectTimer.stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    if (connecting) {
        // The first connection decides the open; nothing is retried then.
        m_wantOpen = false;
        SetStatus(LineState::Closed);
        const OpenDone done = std::move(m_openDone);
        m_openDone = nullptr;
        done(false, error);
        return;
    }
    // A drop reports itself twice (error and disconnect): one retry for both.
    if (!m_wantOpen || m_reconnectTimer.isActive())
        return;
    if (m_open) {
        qDebug() << "gateway lost, reconnecting" << m_endpoint.LineName();
        LineLost(error);
        return;
    }
    ScheduleRetry(error);
}

void SerialLink::Enqueue(std::shared_ptr<ExchangeJob> job)
{
    if (!m_open) {
        m_queue.push_back(std::move(job));
        FailAll(ExchangeStatus::Closed);
        return;
    }
    m_queue.push_back(std::move(job));
    Pump();
}

void SerialLink::Post(std::function<void()> f)
{
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.push_back(std::move(f));
    }
    QueueCall(this, &SerialLink::RunPosted);
}

void SerialLink::RunPosted()
{
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        posted.swap(m_posted);
    }
    for (std::function<void()> &f : posted)
        f();
}

void SerialLink::FailAll(ExchangeStatus status)
{
    if (m_job) {
        while (m_results.size() < m_job->requests.size()) {
            ExchangeResult result;
            result.status = status;
            m_results.push_back(std::move(result));
        }
        FinishJob();
    }
    while (!m_queue.empty()) {
        std::shared_ptr<ExchangeJob> job = std::move(m_queue.front());
        m_queue.pop_front();
        std::vector<ExchangeResult> results(job->requests.size());
        for (ExchangeResult &result : results)
            result.status = status;
        if (job->done)
            job->done(std::move(results));
    }
}

void SerialLink::Pump()
{
    StartNext();
    ArrangeRead();
}

void SerialLink::ArrangeRead()
{
    if (!m_tty.Attached())
        return;
    // What is kept of m_received can begin the reply. The sync read's reply
    // and a late one are looked for anywhere among the bytes, at every byte;
    // both are rare.
    // A begun reply is due by the wire time of what it still needs; one not
    // begun, when planned from the meter's turnaround.
    int dueMs = -1;
    if (m_state == State::AwaitingReply && !m_readPaused) {
        if (!m_received.isEmpty())
            dueMs = WireMs(BytesBeforeReplyEnds(m_expected, m_received));
        else if (m_replyDueUs >= 0)
            dueMs = static_cast<int>(std::max<qint64>(0, (m_writtenAtUs + m_replyDueUs - NowUs() + 999) / 1000));
    }
    if (dueMs >= 0 && m_tty.HoldNotifier(true)) {
        m_holding = true;
        m_wireTimer.start(dueMs);
        return;
    }
    ReleaseNotifier();
}

void SerialLink::ReleaseNotifier()
{
    m_wireTimer.stop();
    if (!m_holding)
        return;
    m_holding = false;
    m_tty.HoldNotifier(false);
}

int SerialLink::WireMs(int bytes) const
{
    return static_cast<int>(std::max<qint64>(1, (m_replyClock.WireUs(bytes) + 999) / 1000));
}

void SerialLink::OnReplyDue()
{
    if (m_state != State::AwaitingReply || m_readPaused) {
        ArrangeRead();
        return;
    }
    // Woken by the plan, before any byte: from here the reply is waited for byte-wise.
    const bool planned = m_replyDueUs >= 0 && m_received.isEmpty();
    m_replyDueUs = -1;
    bool got = false;
    if (ReadUntilEnded(got))
        return; // the next exchange has arranged its own read
    if (got) {
        // The meter was slower than planned: when its first byte came, about.
        if (planned && m_firstByteUs < 0 && !m_received.isEmpty())
            m_firstByteUs = NowUs() - m_writtenAtUs - m_replyClock.WireUs(m_received.size() - 1);
        ArrangeRead(); // the rest is due later
    } else
        ReleaseNotifier(); // later than the wire allows (an adapter's latency, a pause): the notifier waits
}

void SerialLink::StartNext()
{
    while (m_state == State::Idle && m_open) {
        if (!m_job) {
            if (m_queue.empty())
                return;
            m_job = std::move(m_queue.front());
            m_queue.pop_front();
            m_results.clear();
            m_next = 0;
        }
        if (m_next >= m_job->requests.size()) {
            FinishJob();
            continue;
        }
        const QueuedRequest &request = m_job->requests[m_next];
        ReplyShape shape;
        if (request.frame.isEmpty() || !ReplyShapeOf(request.frame, shape)) {
            FinishExchange(ExchangeStatus::NotSent, nullptr);
            continue;
        }
        if (m_sync == Sync::AwaitingLateReply) {
            const qint64 waitedMs = m_clock.elapsed() - m_lateWrittenAtMs;
            if (waitedMs < kMaxReplyTimeoutMs) {
                m_state = State::HoldingForLateReply;
                StartTimer(static_cast<int>(kMaxReplyTimeoutMs - waitedMs));
                return;
            }
            m_sync = Sync::NeedsSync;
        }
        if (m_sync == Sync::NeedsSync) {
            const QByteArray sync = request.syncFrame.isEmpty() ? BuildLineSyncFrame(shape.address) : request.syncFrame;
            ReplyShapeOf(sync, m_expected);
            m_state = State::AwaitingSync;
            Write(sync);
            return;
        }
        m_expected = shape;
        m_state = State::AwaitingReply;
        Write(request.frame);
    }
}

void SerialLink::DropIdle(int bytes)
{
    if (bytes <= 0)
        return;
    m_idleDropped += bytes;
    m_stale = true;
}

void SerialLink::DropStale()
{
    if (m_stale || m_readPaused) {
        // Read in full: it is counted, and a paused device reads again.
        const qint64 pending = Device()->bytesAvailable();
        DropIdle(static_cast<int>(std::min<qint64>(pending, kReadChunkBytes)));
        if (m_endpoint.IsTcp())
            Device()->skip(pending);
        else
            m_port->clear(QSerialPort::Input);
    }
    m_stale = false;
    if (m_idleDropped > 0) {
        Record(ExchangeVerdict::DroppedBytes, m_expected.address, QByteArray(), QByteArray(), 0, m_idleDropped, 0,
               false);
        // The next exchange's result carries them, so the cycle's log counts them once.
        m_discarded = m_idleDropped;
        m_idleDropped = 0;
    }
}

void SerialLink::Write(const QByteArray &frame)
{
    LogInfo("send data");
    m_discarded = 0;
    DropStale();
    m_received.clear();
    m_tcpBuffer.clear();
    m_sawWrongFrame = false;
    m_writtenAtUs = NowUs();
    m_replyDueUs = -1;
    m_firstByteUs = -1;
    if (m_endpoint.kind == LineKind::ModbusTcp) {
        // The MBAP header instead of the CRC: transaction, protocol 0, length, unit.
        ++m_transaction;
        const QByteArray unitAndPdu = frame.left(frame.size() - 2);
        QByteArray adu;
        adu.append(static_cast<char>(m_transaction >> 8));
        adu.append(static_cast<char>(m_transaction & 0xFF));
        adu.append('\0');
        adu.append('\0');
        adu.append(static_cast<char>(unitAndPdu.size() >> 8));
        adu.append(static_cast<char>(unitAndPdu.size() & 0xFF));
        adu.append(unitAndPdu);
        m_wireRequest = adu;
    } else {
        m_wireRequest = frame;
    }
    ++m_writes;
    QIODevice *device = Device();
    const bool socket = m_endpoint.IsTcp();
    int written = 0;
    // Behind bytes the device still holds, the rest must queue too.
    if (device->bytesToWrite() == 0)
        written = WriteAtOnce(socket ? m_socket->socketDescriptor() : m_port->handle(), socket,
                              m_wireRequest.constData(), m_wireRequest.size());
    if (written < m_wireRequest.size())
        device->write(m_wireRequest.constData() + written, m_wireRequest.size() - written);
    // Stray bytes before it: the reply may come amid more, read it as it comes.
    else if (!socket && m_state == State::AwaitingReply && m_discarded == 0)
        m_replyDueUs = m_replyClock.PlanUs(m_expected.address, m_wireRequest.size(), m_expected.length);
    StartTimer(m_timeoutMs.load());
}

void SerialLink::StartTimer(int ms)
{
    m_timer.start(std::max(ms, 0));
}

bool SerialLink::CountIntake(int bytes)
{
    const qint64 now = m_clock.elapsed();
    if (now - m_intakeWindowStart >= kIntakeWindowMs) {
        m_intakeWindowStart = now;
        m_intakeBytes = 0;
    }
    m_intakeBytes += bytes;
    if (m_intakeBytes < kIntakeBudgetBytes)
        return true;
    // The rest waits in the bounded device buffer, then in the kernel's, then at the peer.
    m_readPaused = true;
    m_resumeTimer.start(static_cast<int>(std::max<qint64>(1, kIntakeWindowMs - (now - m_intakeWindowStart))));
    return false;
}

void SerialLink::OnResumeReading()
{
    m_readPaused = false;
    m_intakeWindowStart = m_clock.elapsed();
    m_intakeBytes = 0;
    OnReadyRead();
}

void SerialLink::OnReadyRead()
{
    if (m_readPaused)
        return;
    if (m_state == State::AwaitingReply && m_firstByteUs < 0 && m_tty.Attached())
        m_firstByteUs = NowUs() - m_writtenAtUs;
    QIODevice *device = Device();
    while (device->isOpen()) {
        const qint64 got = device->read(m_chunk.data(), static_cast<qint64>(m_chunk.size()));
        if (got <= 0)
            break;
        TakeBytes(m_chunk.data(), static_cast<int>(got));
        if (!CountIntake(static_cast<int>(got)))
            break;
    }
    ArrangeRead();
}

bool SerialLink::DrainEndedExchange()
{
    if (!m_tty.Attached() || m_readPaused)
        return false;
    bool got = false;
    return ReadUntilEnded(got);
}

bool SerialLink::ReadUntilEnded(bool &got)
{
    const unsigned writes = m_writes;
    const auto ended = [this, writes] {
        return m_writes != writes || (m_state != State::AwaitingReply && m_state != State::AwaitingSync);
    };
    // What the port has buffered comes first (nothing, unless it woke for it unread).
    if (m_port->bytesAvailable() > 0)
        OnReadyRead();
    got = false;
    while (!ended() && !m_readPaused && m_port->isOpen()) {
        const int read = m_tty.Read(m_chunk.data(), static_cast<int>(m_chunk.size()));
        if (read <= 0)
            break;
        got = true;
        TakeBytes(m_chunk.data(), read);
        CountIntake(read);
    }
    return ended();
}

void SerialLink::TakeBytes(const char *data, int size)
{
    const bool tcp = m_endpoint.kind == LineKind::ModbusTcp;
    const bool awaiting = m_state == State::AwaitingReply || m_state == State::AwaitingSync;
    if (!awaiting && (tcp || m_sync != Sync::AwaitingLateReply)) {
        // Nobody asked: neither a reply nor a late one can be among them.
        DropIdle(size);
        return;
    }
    if (tcp) {
        m_tcpBuffer.append(data, size);
        TakeTcpReply();
    } else {
        m_received.append(data, size);
    }
    switch (m_state) {
    case State::AwaitingReply:
        CheckReply();
        break;
    case State::AwaitingSync:
        CheckSync();
        break;
    case State::HoldingForLateReply:
        if (FoundLateReply()) {
            m_timer.stop();
            m_state = State::Idle;
            Pump();
        }
        break;
    case State::Idle:
        // Out of step, the late reply may still come while nothing is queued.
        FoundLateReply();
        break;
    }
}

void SerialLink::TakeTcpReply()
{
    // The reply is found by its own header wherever it sits, so that neither
    // another transaction's frames nor bytes out of any frame can pass for it,
    // and none of them needs parsing.
    const char header[4] = {static_cast<char>(m_transaction >> 8), static_cast<char>(m_transaction & 0xFF), 0, 0};
    const int replyBytes = m_expected.length - 2; // unit id and PDU
    const char *bytes = m_tcpBuffer.constData();
    const int size = m_tcpBuffer.size();
    int from = 0;
    while (from < size) {
        const void *at = std::memchr(bytes + from, header[0], static_cast<std::size_t>(size - from));
        if (!at) {
            from = size;
            break;
        }
        from = static_cast<int>(static_cast<const char *>(at) - bytes);
        const int available = size - from;
        if (std::memcmp(bytes + from, header, static_cast<std::size_t>(std::min(available, 4))) != 0) {
            ++from;
            continue;
        }
        if (available < kMbapHeaderBytes + 1)
            break; // a beginning of it; more is due
        const auto *adu = reinterpret_cast<const std::uint8_t *>(bytes + from);
        const int length = (adu[4] << 8) | adu[5];
        const bool exception = length == kExceptionLength - 2 && adu[7] == (m_expected.function | kExceptionBit);
        if (adu[6] != m_expected.address || (length != replyBytes && !exception)) {
            ++from;
            continue;
        }
        if (available < 6 + length)
            break;
        m_discarded += from;
        m_received = WithRtuCrc(m_tcpBuffer.mid(from + 6, length));
        m_tcpBuffer.remove(0, from + 6 + length);
        return;
    }
    // Only what could still begin the awaited ADU stays.
    from = std::max(from, size - kMostMbapBytes);
    m_discarded += from;
    m_tcpBuffer.remove(0, from);
}

bool SerialLink::WrongFrameAt(int from) const
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(m_received.constData()) + from;
    const int available = m_received.size() - from;
    const bool exception = available >= 2 && bytes[1] == (m_expected.function | kExceptionBit);
    const int length = exception ? kExceptionLength : m_expected.length;
    if (available < length || length < 4)
        return false;
    const std::uint16_t crc = static_cast<std::uint16_t>((bytes[length - 1] << 8) | bytes[length - 2]);
    return ModbusCrc16(bytes, static_cast<std::size_t>(length - 2)) == crc;
}

void SerialLink::KeepTail(int frameLength)
{
    const int keep = std::max(0, frameLength - 1);
    if (m_received.size() <= keep)
        return;
    const int drop = m_received.size() - keep;
    m_discarded += drop;
    m_received.remove(0, drop);
}

void SerialLink::CheckSync()
{
    int length = 0;
    const int at = FindReply(m_expected, m_received, length);
    if (at < 0) {
        KeepTail(m_expected.length);
        return;
    }
    m_timer.stop();
    m_sync = Sync::InStep;
    Record(ExchangeVerdict::Ok, m_expected.address, m_wireRequest, m_received.mid(at, length), SinceWriteMs(),
           m_discarded + at);
    LogInfo(("received data " + Hex(m_received.mid(at, length))).constData());
    m_discarded = 0;
    m_received.clear();
    m_state = State::Idle;
    Pump();
}

bool SerialLink::FoundLateReply()
{
    if (m_sync != Sync::AwaitingLateReply)
        return false;
    int length = 0;
    const int at = FindReply(m_late, m_received, length);
    if (at < 0) {
        KeepTail(m_late.length);
        return false;
    }
    // Its delay tells how long this meter or gateway takes.
    const qint64 delayMs = m_clock.elapsed() - m_lateWrittenAtMs;
    const int grown = static_cast<int>(std::min<qint64>(kMaxReplyTimeoutMs, delayMs * 3 / 2));
    if (grown > m_timeoutMs.load())
        m_timeoutMs = grown;
    m_sync = Sync::InStep;
    Record(ExchangeVerdict::LateReply, m_late.address, m_lateRequest, m_received.mid(at, length),
           static_cast<int>(delayMs), 0, 0, false);
    m_received.clear();
    return true;
}

void SerialLink::CheckReply()
{
    // One pass over bytes that can't begin the reply (noise, the tail of an
    // earlier frame, another device's frames), dropping them all at once.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(m_received.constData());
    const int size = m_received.size();
    const std::uint8_t exceptionFunction = m_expected.function | kExceptionBit;
    int length = 0;
    int from = 0;
    ReplyMatch match = ReplyMatch::Incomplete;
    for (; from < size; ++from) {
        const bool ours = bytes[from] == m_expected.address;
        const bool function =
            from + 1 < size && (bytes[from + 1] == m_expected.function || bytes[from + 1] == exceptionFunction);
        if (!ours && !function)
            continue;
        if (ours) {
            match = MatchReply(m_expected, m_received, from, length);
            if (match != ReplyMatch::Foreign)
                break;
        }
        if (!m_sawWrongFrame && (ours != function) && WrongFrameAt(from))
            m_sawWrongFrame = true;
        match = ReplyMatch::Incomplete;
    }
    m_discarded += from;
    if (from >= size || match == ReplyMatch::Incomplete) {
        m_received.remove(0, from);
        return;
    }
    m_timer.stop();
    const QByteArray frame = m_received.mid(from, length);
    // What follows the reply belongs to nobody.
    DropIdle(size - from - length);
    m_received.clear();
    std::unique_ptr<Response> response;
    ExchangeStatus status = ExchangeStatus::Corrupt;
    ExchangeVerdict verdict = ExchangeVerdict::CrcError;
    if (match == ReplyMatch::Corrupt) {
        // Unknown what else is on its way: step the line before the next request.
        m_sync = Sync::NeedsSync;
    } else {
        response = DecodeResponse(m_job->requests[m_next].type, frame);
        if (match == ReplyMatch::Exception) {
            status = ExchangeStatus::Exception;
            verdict = ExchangeVerdict::Exception;
        } else if (response) {
            status = ExchangeStatus::Answered;
            verdict = ExchangeVerdict::Ok;
        } else {
            verdict = ExchangeVerdict::WrongAddressOrFunction;
        }
        // A clean reply tells the meter's turnaround.
        if (response && m_firstByteUs >= 0 && m_discarded == 0)
            m_replyClock.Learn(m_expected.address, m_wireRequest.size(), m_firstByteUs);
    }
    LogInfo(("received data " + Hex(frame)).constData());
    const int exceptionCode = match == ReplyMatch::Exception ? static_cast<std::uint8_t>(frame.at(2)) : 0;
    Record(verdict, m_expected.address, m_wireRequest, frame, SinceWriteMs(), m_discarded, exceptionCode);
    // The corrupt frame is no reply either: the cycle's count of dropped bytes takes it.
    if (match == ReplyMatch::Corrupt)
        m_discarded += length;
    FinishExchange(status, std::move(response));
    Pump();
}

void SerialLink::OnTimer()
{
    switch (m_state) {
    case State::AwaitingReply:
    case State::AwaitingSync: {
        // The port wakes only once a frame can be whole: what came short of that is still unread.
        if (DrainEndedExchange())
            break;
        // Behind an unanswered sync read the request itself is not sent: the
        // meter is away. Modbus TCP needs no waiting: transactions tell replies apart.
        const int dropped = m_discarded + m_received.size() + m_tcpBuffer.size();
        Record(m_sawWrongFrame ? ExchangeVerdict::WrongAddressOrFunction : ExchangeVerdict::Timeout,
               m_expected.address, m_wireRequest, QByteArray(), SinceWriteMs(), dropped);
        if (m_endpoint.kind != LineKind::ModbusTcp) {
            m_lateRequest = m_wireRequest;
            MarkLate(m_expected, m_writtenAtUs / 1000);
        }
        FinishExchange(ExchangeStatus::NoReply, nullptr);
        Pump();
        break;
    }
    case State::HoldingForLateReply:
        m_sync = Sync::NeedsSync;
        m_state = State::Idle;
        Pump();
        break;
    case State::Idle:
        break;
    }
}

void SerialLink::MarkLate(const ReplyShape &shape, qint64 writtenAtMs)
{
    m_late = shape;
    m_lateWrittenAtMs = writtenAtMs;
    m_sync = Sync::AwaitingLateReply;
}

void SerialLink::Record(ExchangeVerdict verdict, int address, const QByteArray &request, const QByteArray &reply,
                        int latencyMs, int dropped, int exceptionCode, bool isRequest)
{
    ExchangeRecord record;
    record.msecs = QDateTime::currentMSecsSinceEpoch();
    record.address = address;
    record.latencyMs = latencyMs;
    record.verdict = verdict;
    record.exceptionCode = exceptionCode;
    record.droppedBytes = dropped;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_counters[address].Count(record, isRequest);
    }
    BusMonitor *monitor = BusMonitor::GetInstance();
    if (!monitor->Watching())
        return;
    auto name = m_meterNames.find(address);
    if (name == m_meterNames.end()) {
        MeterEndpoint meter = m_endpoint;
        meter.address = address;
        name = m_meterNames.emplace(address, meter.MeterName()).first;
    }
    record.line = m_endpoint.LineName();
    record.meter = name->second;
    record.request = request;
    record.reply = reply;
    monitor->Add(std::move(record));
}

void SerialLink::FinishExchange(ExchangeStatus status, std::unique_ptr<Response> response)
{
    ExchangeResult result;
    result.status = status;
    result.response = std::move(response);
    result.elapsedMs = SinceWriteMs();
    if (status != ExchangeStatus::NotSent) {
        result.discardedBytes = m_discarded + (status == ExchangeStatus::NoReply ? m_received.size() : 0);
        m_discarded = 0;
    }
    m_results.push_back(std::move(result));
    ++m_next;
    m_state = State::Idle;
    const bool silent = status == ExchangeStatus::NoReply || status == ExchangeStatus::Corrupt ||
                        status == ExchangeStatus::Closed;
    if (silent && m_job->stopAfterSilence) {
        while (m_results.size() < m_job->requests.size()) {
            ExchangeResult skipped;
            skipped.status = ExchangeStatus::NotSent;
            m_results.push_back(std::move(skipped));
        }
        m_next = m_job->requests.size();
    }
    if (m_next >= m_job->requests.size())
        FinishJob();
}

void SerialLink::FinishJob()
{
    std::shared_ptr<ExchangeJob> job = std::move(m_job);
    m_job.reset();
    std::vector<ExchangeResult> results = std::move(m_results);
    m_results.clear();
    m_next = 0;
    if (job && job->done)
        job->done(std::move(results));
}

void SerialLink::OnError(QSerialPort::SerialPortError error)
{
    // A vanished device shows as a resource error, or, on a tty that hung
    // up, as a read error on every notification. Either from a port still
    // there is no loss: a read racing a flush under a flood, or QSerialPort
    // finding nothing to read because the descriptor was drained directly
    // in the same turn, whose EAGAIN it reports as a resource error and
    // then stops reading.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError)
        return;
    if (!m_port->isOpen() || !m_wantOpen)
        return;
    if (!PortHungUp(m_port, m_endpoint.device)) {
        m_port->clearError();
        if (error == QSerialPort::ResourceError) {
            // A read of its empty buffer turns its notifier back on.
            QTimer::singleShot(0, this, [this] {
                if (m_port->isOpen())
                    OnReadyRead();
            });
        }
        return;
    }
    qDebug() << "port lost, reopening" << m_port->portName();
    LineLost(m_port->errorString());
}
