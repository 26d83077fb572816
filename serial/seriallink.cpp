#include "serial/seriallink.h"

#include "base/logger.h"
#include "protocol/responsedecoder.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace {

// No reply of the meter is longer than 25 bytes; a line that keeps talking
// without being asked must not grow the buffer without end.
constexpr int kMaxPendingBytes = 256;

} // namespace

SerialLink::SerialLink(QObject *parent)
    : QObject(parent), m_port(new QSerialPort(this)), m_socket(new QTcpSocket(this)), m_connectTimer(this),
      m_reconnectTimer(this), m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_connectTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, &SerialLink::OnTimer);
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::OnReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::OnError);
    connect(m_socket, &QTcpSocket::readyRead, this, &SerialLink::OnReadyRead);
    connect(m_socket, &QTcpSocket::connected, this, &SerialLink::OnConnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &SerialLink::OnSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &SerialLink::OnSocketError);
    connect(&m_connectTimer, &QTimer::timeout, this, &SerialLink::OnSocketError);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SerialLink::Reconnect);
}

SerialLink::~SerialLink()
{
    FailAll(ExchangeStatus::Closed);
}

void SerialLink::Open(const MeterEndpoint &endpoint, OpenDone done)
{
    Close();
    m_endpoint = endpoint;
    m_received.clear();
    m_tcpBuffer.clear();
    m_sync = Sync::InStep;
    m_timeoutMs = kReplyTimeoutMs;
    m_reconnectDelayMs = kFirstReconnectMs;
    if (endpoint.IsTcp()) {
        m_wantConnected = true;
        m_openDone = std::move(done);
        Reconnect();
        return;
    }
    m_port->setPortName(endpoint.device);
    m_port->setBaudRate(endpoint.baudRate, QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        qDebug() << "open it failed";
        if (done)
            done(false, m_port->errorString());
        return;
    }
    qDebug() << "Port have been opened";
    m_port->clear(QSerialPort::AllDirections);
    m_open = true;
    if (done)
        done(true, QString());
}

void SerialLink::Close()
{
    // Before the abort below, whose disconnect comes back to OnSocketError.
    m_wantConnected = false;
    m_open = false;
    m_timer.stop();
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    if (m_port->isOpen())
        m_port->close();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    FailAll(ExchangeStatus::Closed);
    m_state = State::Idle;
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
    m_socket->abort();
    // Started first: an attempt may fail within connectToHost itself.
    m_connectTimer.start(kConnectTimeoutMs);
    m_socket->connectToHost(m_endpoint.device, static_cast<quint16>(m_endpoint.tcpPort));
}

void SerialLink::OnConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_received.clear();
    m_tcpBuffer.clear();
    m_sync = Sync::InStep;
    m_reconnectDelayMs = kFirstReconnectMs;
    m_open = true;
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
        m_wantConnected = false;
        const OpenDone done = std::move(m_openDone);
        m_openDone = nullptr;
        done(false, error);
        return;
    }
    // A drop reports itself twice (error and disconnect): one retry for both.
    if (!m_wantConnected || m_reconnectTimer.isActive())
        return;
    if (m_open) {
        // A gateway lost: what is queued fails as if closed, and the line
        // comes back by itself, ever less often while the gateway stays away.
        m_open = false;
        m_timer.stop();
        FailAll(ExchangeStatus::Closed);
        m_state = State::Idle;
        qDebug() << "gateway lost, reconnecting" << m_endpoint.LineName();
    }
    m_reconnectTimer.start(m_reconnectDelayMs);
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, kLastReconnectMs);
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
    QMetaObject::invokeMethod(this, &SerialLink::RunPosted, Qt::QueuedConnection);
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
            const QByteArray sync = BuildLineSyncFrame(shape.address);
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

void SerialLink::Write(const QByteArray &frame)
{
    LogInfo("send data");
    // Whatever is still pending belongs to no request in flight.
    Device()->readAll();
    if (!m_endpoint.IsTcp())
        m_port->clear(QSerialPort::Input);
    m_received.clear();
    m_tcpBuffer.clear();
    m_discarded = 0;
    m_writtenAtMs = m_clock.elapsed();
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
        m_socket->write(adu);
    } else {
        Device()->write(frame);
    }
    StartTimer(m_timeoutMs.load());
}

void SerialLink::StartTimer(int ms)
{
    m_timer.start(std::max(ms, 0));
}

QByteArray SerialLink::TakeTcpReplies(const QByteArray &batch)
{
    m_tcpBuffer.append(batch);
    QByteArray frames;
    while (m_tcpBuffer.size() >= 7) {
        const auto at = [this](int i) { return static_cast<std::uint8_t>(m_tcpBuffer.at(i)); };
        const int length = (at(4) << 8) | at(5);
        if (length < 2 || length > 254 || at(2) != 0 || at(3) != 0) {
            // Not a Modbus TCP stream: nothing in it can be trusted.
            m_discarded += m_tcpBuffer.size();
            m_tcpBuffer.clear();
            break;
        }
        if (m_tcpBuffer.size() < 6 + length)
            break;
        const quint16 transaction = static_cast<quint16>((at(0) << 8) | at(1));
        QByteArray frame = m_tcpBuffer.mid(6, length);
        m_tcpBuffer.remove(0, 6 + length);
        // Another transaction's reply is a late one: never this request's.
        if (transaction != m_transaction) {
            m_discarded += 6 + length;
            continue;
        }
        frames.append(WithRtuCrc(std::move(frame)));
    }
    return frames;
}

void SerialLink::OnReadyRead()
{
    const QByteArray batch = Device()->readAll();
    if (batch.isEmpty())
        return;
    LogInfo("received data");
    emit receive_data(batch);
    m_received.append(m_endpoint.kind == LineKind::ModbusTcp ? TakeTcpReplies(batch) : batch);
    if (m_received.size() > kMaxPendingBytes)
        m_received.remove(0, m_received.size() - kMaxPendingBytes);

    switch (m_state) {
    case State::AwaitingReply:
        CheckReply();
        break;
    case State::AwaitingSync: {
        int length = 0;
        const int at = FindReply(m_expected, m_received, length);
        if (at >= 0) {
            m_timer.stop();
            m_sync = Sync::InStep;
            m_received.clear();
            m_state = State::Idle;
            Pump();
        }
        break;
    }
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

bool SerialLink::FoundLateReply()
{
    if (m_sync != Sync::AwaitingLateReply)
        return false;
    int length = 0;
    if (FindReply(m_late, m_received, length) < 0)
        return false;
    // Its delay tells how long this meter or gateway takes.
    const qint64 delayMs = m_clock.elapsed() - m_lateWrittenAtMs;
    const int grown = static_cast<int>(std::min<qint64>(kMaxReplyTimeoutMs, delayMs * 3 / 2));
    if (grown > m_timeoutMs.load())
        m_timeoutMs = grown;
    m_sync = Sync::InStep;
    m_received.clear();
    return true;
}

void SerialLink::CheckReply()
{
    // Leading bytes that can't begin the reply (noise, the tail of an
    // earlier frame) are dropped one by one.
    int length = 0;
    ReplyMatch match = MatchReply(m_expected, m_received, 0, length);
    while (match == ReplyMatch::Foreign) {
        m_received.remove(0, 1);
        ++m_discarded;
        match = MatchReply(m_expected, m_received, 0, length);
    }
    if (match == ReplyMatch::Incomplete)
        return;
    m_timer.stop();
    std::unique_ptr<Response> response;
    ExchangeStatus status = ExchangeStatus::Corrupt;
    if (match == ReplyMatch::Corrupt) {
        // Unknown what else is on its way: step the line before the next request.
        m_sync = Sync::NeedsSync;
        m_discarded += length;
    } else {
        response = DecodeResponse(m_job->requests[m_next].type, m_received.left(length));
        if (match == ReplyMatch::Exception)
            status = ExchangeStatus::Exception;
        else if (response)
            status = ExchangeStatus::Answered;
    }
    m_received.clear();
    FinishExchange(status, std::move(response));
    Pump();
}

void SerialLink::OnTimer()
{
    switch (m_state) {
    case State::AwaitingReply:
    case State::AwaitingSync:
        // Behind an unanswered sync read the request itself is not sent: the
        // meter is away. Modbus TCP needs no waiting: transactions tell replies apart.
        if (m_endpoint.kind != LineKind::ModbusTcp)
            MarkLate(m_expected, m_writtenAtMs);
        FinishExchange(ExchangeStatus::NoReply, nullptr);
        Pump();
        break;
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

void SerialLink::FinishExchange(ExchangeStatus status, std::unique_ptr<Response> response)
{
    ExchangeResult result;
    result.status = status;
    result.response = std::move(response);
    result.elapsedMs = static_cast<int>(m_clock.elapsed() - m_writtenAtMs);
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
    // up, as a read error on every notification; either way it stays broken
    // until the user reopens it.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!m_port->isOpen())
        return;
    qDebug() << "port lost, closing" << m_port->portName();
    Close();
}
