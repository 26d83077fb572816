#include "serial/busscan.h"

#include "base/queuedcall.h"
#include "profiles/meterprofile.h"
#include "protocol/modbustcpframe.h"
#include "protocol/replyframe.h"
#include "serial/serialportmgr.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int kReadRequestBytes = 8;
constexpr int kBitsPerByte = 10; // 8N1: start, 8 data, stop
constexpr int kConnectTimeoutMs = 3000;
constexpr int kMaxAddress = 247;

// A profile whose probe shares a read with others.
struct ProbeCandidate {
    QString profile;
    ProfileValue value;
    ProfileProbe probe;
};

// One probe read and the profiles that judge its reply, in registry order.
struct ProbeRead {
    int function = 3;
    int reg = 0;
    int count = 1;
    std::vector<ProbeCandidate> candidates;
};

QByteArray ProbeFrame(const ProbeRead &read, int address)
{
    QByteArray body;
    body.append(static_cast<char>(address));
    body.append(static_cast<char>(read.function));
    body.append(static_cast<char>(read.reg >> 8));
    body.append(static_cast<char>(read.reg & 0xFF));
    body.append('\0');
    body.append(static_cast<char>(read.count));
    return WithRtuCrc(std::move(body));
}

ReplyShape ProbeReplyShape(const ProbeRead &read, int address)
{
    ReplyShape shape;
    shape.address = static_cast<std::uint8_t>(address);
    shape.function = static_cast<std::uint8_t>(read.function);
    shape.length = ReadReplyBytes(read.count);
    shape.header.append(static_cast<char>(address));
    shape.header.append(static_cast<char>(read.function));
    shape.header.append(static_cast<char>(2 * read.count));
    return shape;
}

// The 3.5-character silence that ends a frame on the line, in whole ms.
int FrameGapMs(int baudRate)
{
    return static_cast<int>(std::ceil(3.5 * kBitsPerByte * 1000.0 / baudRate));
}

bool BuildProbeReads(const QStringList &ids, std::vector<ProbeRead> &reads, QString &error)
{
    const ProfileRegistry *registry = ProfileRegistry::GetInstance();
    QList<MeterProfile> chosen;
    if (ids.isEmpty()) {
        for (const MeterProfile &profile : registry->All()) {
            if (profile.probe && profile.Has(profile.probe->quantity))
                chosen.append(profile);
        }
        if (chosen.isEmpty()) {
            error = BusScan::tr("没有可用于扫描的仪表型号");
            return false;
        }
    } else {
        for (const QString &id : ids) {
            const std::optional<MeterProfile> profile = registry->Find(id);
            if (!profile) {
                error = BusScan::tr("未知的仪表型号：%1").arg(id);
                return false;
            }
            if (!profile->probe || !profile->Has(profile->probe->quantity)) {
                error = BusScan::tr("仪表型号 %1 没有扫描用的探测值").arg(id);
                return false;
            }
            chosen.append(*profile);
        }
    }
    for (const MeterProfile &profile : chosen) {
        const ProfileValue &value = *profile.Value(profile.probe->quantity);
        const int count = RegisterCount(value.type);
        auto same = std::find_if(reads.begin(), reads.end(), [&](const ProbeRead &read) {
            return read.function == profile.function && read.reg == value.reg && read.count == count;
        });
        if (same == reads.end()) {
            ProbeRead read;
            read.function = profile.function;
            read.reg = value.reg;
            read.count = count;
            reads.push_back(read);
            same = reads.end() - 1;
        }
        same->candidates.push_back(ProbeCandidate{profile.id, value, *profile.probe});
    }
    return true;
}

bool UsableBaudRate(int baudRate)
{
    return baudRate >= 300 && baudRate <= 4000000;
}

} // namespace

int ScanReplyTimeoutMs(int baudRate, int requestBytes, int replyBytes, int turnaroundMs)
{
    const double wireMs = (requestBytes + replyBytes) * kBitsPerByte * 1000.0 / baudRate;
    return static_cast<int>(std::ceil(wireMs)) + turnaroundMs;
}

bool LinePolled(const MeterEndpoint &line)
{
    const QString name = line.LineName();
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters()) {
        if (meter.endpoint.LineName() == name)
            return true;
    }
    return false;
}

// The scan's state, in its own thread: one probe read in flight, driven by
// the line's readyRead and one timer (reply timeout, frame gap, connect).
class BusScanWorker : public QObject {
public:
    BusScanWorker(BusScan *scan, const std::atomic<bool> &stop, BusScanSettings settings,
                  std::vector<ProbeRead> reads)
        : m_scan(scan), m_stop(stop), m_settings(std::move(settings)), m_reads(std::move(reads))
    {
    }

    void Run();
    void Stop() { End(true, QString()); }

private:
    enum class State { Connecting, Awaiting, Gap, Done };

    [[nodiscard]] bool Tcp() const { return m_settings.line.IsTcp(); }
    [[nodiscard]] int BaudRate() const { return Tcp() ? 0 : m_settings.baudRates.at(m_baud); }
    [[nodiscard]] QIODevice *Device() const;
    void Begin();
    // Sends the probe read now due, after moving past addresses already found.
    void Probe();
    // The next probe read of this address, or the next address (or baud rate).
    void Next(bool addressDone);
    void OnReadyRead();
    void OnTimer();
    void Judge(const QByteArray &frame);
    void AfterReply();
    void End(bool stopped, const QString &error);

    BusScan *m_scan;
    const std::atomic<bool> &m_stop;
    const BusScanSettings m_settings;
    const std::vector<ProbeRead> m_reads;
    QSerialPort *m_port = nullptr;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    State m_state = State::Connecting;
    int m_baud = 0; // index into the baud rates
    int m_address = 0;
    std::size_t m_read = 0; // index into m_reads
    int m_step = 0;
    std::set<int> m_found; // addresses
    std::set<int> m_silentFunctions; // of the address now tried
    bool m_replyBegun = false;
    QElapsedTimer m_sinceWrite;
    ReplyShape m_shape;
    QByteArray m_received;
    QByteArray m_tcpBuffer;
    std::uint16_t m_transaction = 0;
};

QIODevice *BusScanWorker::Device() const
{
    if (Tcp())
        return m_socket;
    return m_port;
}

void BusScanWorker::Run()
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    const MeterEndpoint &line = m_settings.line;
    if (Tcp()) {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
        connect(m_socket, &QTcpSocket::connected, this, [this] {
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Begin();
        });
        const auto lost = [this] { End(false, m_socket->errorString()); };
        connect(m_socket, &QAbstractSocket::errorOccurred, this, lost);
        connect(m_socket, &QTcpSocket::disconnected, this, lost);
        m_state = State::Connecting;
        m_timer->start(kConnectTimeoutMs);
        m_socket->connectToHost(line.device, static_cast<quint16>(line.tcpPort));
        return;
    }
    m_port = new QSerialPort(this);
    m_port->setPortName(line.device);
    m_port->setBaudRate(m_settings.baudRates.first(), QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        End(false, m_port->errorString());
        return;
    }
    connect(m_port, &QSerialPort::readyRead, this, [this] { OnReadyRead(); });
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError)
            End(false, m_port->errorString());
    });
    Begin();
}

void BusScanWorker::Begin()
{
    m_timer->stop();
    m_baud = 0;
    m_address = m_settings.firstAddress;
    m_read = 0;
    if (m_port)
        m_port->clear(QSerialPort::AllDirections);
    Probe();
}

void BusScanWorker::Probe()
{
    while (m_state != State::Done) {
        if (m_stop.load()) {
            End(true, QString());
            return;
        }
        if (m_address > m_settings.lastAddress) {
            if (++m_baud >= (Tcp() ? 1 : m_settings.baudRates.size())) {
                End(false, QString());
                return;
            }
            m_address = m_settings.firstAddress;
            m_read = 0;
            m_port->setBaudRate(BaudRate(), QSerialPort::AllDirections);
            m_port->clear(QSerialPort::AllDirections);
        }
        if (m_read == 0) {
            ++m_step;
            m_silentFunctions.clear();
            if (m_found.count(m_address)) {
                ++m_address;
                continue;
            }
            const int address = m_address;
            const int baudRate = BaudRate();
            const int step = m_step;
            BusScan *scan = m_scan;
            QueueCall(scan, [scan, address, baudRate, step] { emit scan->Progress(address, baudRate, step); });
        }
        if (m_read >= m_reads.size()) {
            m_read = 0;
            ++m_address;
            continue;
        }
        if (m_silentFunctions.count(m_reads[m_read].function)) {
            ++m_read;
            continue;
        }
        break;
    }
    if (m_state == State::Done)
        return;

    const ProbeRead &read = m_reads[m_read];
    const QByteArray frame = ProbeFrame(read, m_address);
    m_shape = ProbeReplyShape(read, m_address);
    Device()->readAll();
    m_received.clear();
    m_tcpBuffer.clear();
    m_state = State::Awaiting;
    m_replyBegun = false;
    if (m_settings.line.kind == LineKind::ModbusTcp)
        m_socket->write(ModbusTcpAdu(frame, ++m_transaction));
    else
        Device()->write(frame);
    m_sinceWrite.start();
    // On a serial line silence is known once the reply's first byte is overdue.
    m_timer->start(Tcp() ? kScanTcpReplyTimeoutMs + m_settings.turnaroundMs
                         : ScanReplyTimeoutMs(BaudRate(), kReadRequestBytes, 1, m_settings.turnaroundMs));
}

void BusScanWorker::Next(bool addressDone)
{
    if (addressDone) {
        m_read = 0;
        ++m_address;
        return;
    }
    ++m_read;
}

void BusScanWorker::OnReadyRead()
{
    const QByteArray batch = Device()->readAll();
    if (m_state != State::Awaiting)
        return;
    if (m_settings.line.kind == LineKind::ModbusTcp) {
        m_tcpBuffer.append(batch);
        int discarded = 0;
        m_received.append(TakeModbusTcpReplies(m_tcpBuffer, m_transaction, discarded));
    } else {
        m_received.append(batch);
    }
    // Leading bytes that can't begin this reply (a late answer of the last
    // address, noise) are dropped.
    int length = 0;
    ReplyMatch match = MatchReply(m_shape, m_received, 0, length);
    while (match == ReplyMatch::Foreign) {
        m_received.remove(0, 1);
        match = MatchReply(m_shape, m_received, 0, length);
    }
    if (match == ReplyMatch::Incomplete) {
        if (!m_replyBegun && !m_received.isEmpty() && !Tcp()) {
            // A reply has begun: it gets its whole length on the wire.
            m_replyBegun = true;
            const int fullMs =
                ScanReplyTimeoutMs(BaudRate(), kReadRequestBytes, m_shape.length, m_settings.turnaroundMs);
            m_timer->start(std::max<int>(1, fullMs - static_cast<int>(m_sinceWrite.elapsed())));
        }
        return;
    }
    m_timer->stop();
    if (match == ReplyMatch::Complete) {
        Judge(m_received.left(length));
        return;
    }
    // An exception or a garbled reply: something is there, not this profile's meter.
    Next(false);
    AfterReply();
}

void BusScanWorker::Judge(const QByteArray &frame)
{
    const ProbeRead &read = m_reads[m_read];
    QVector<quint16> words(read.count);
    for (int i = 0; i < read.count; ++i) {
        const auto high = static_cast<std::uint8_t>(frame.at(3 + 2 * i));
        const auto low = static_cast<std::uint8_t>(frame.at(4 + 2 * i));
        words[i] = static_cast<quint16>((high << 8) | low);
    }
    for (const ProbeCandidate &candidate : read.candidates) {
        const double value = DecodeProfileValue(candidate.value, words.constData());
        if (!(value >= candidate.probe.min && value <= candidate.probe.max))
            continue;
        BusScanFinding finding;
        finding.endpoint = m_settings.line;
        finding.endpoint.address = m_address;
        finding.endpoint.baudRate = Tcp() ? m_settings.line.baudRate : BaudRate();
        finding.endpoint.profile = candidate.profile;
        finding.probe = value;
        m_found.insert(m_address);
        BusScan *scan = m_scan;
        QueueCall(scan, [scan, finding] { emit scan->Found(finding); });
        Next(true);
        AfterReply();
        return;
    }
    Next(false);
    AfterReply();
}

void BusScanWorker::AfterReply()
{
    if (Tcp()) {
        Probe();
        return;
    }
    // The line must be silent for 3.5 characters before the next request.
    m_state = State::Gap;
    m_timer->start(FrameGapMs(BaudRate()));
}

void BusScanWorker::OnTimer()
{
    switch (m_state) {
    case State::Connecting:
        End(false, BusScan::tr("连接超时"));
        break;
    case State::Awaiting:
        // A device that answers a function at all answers every read of it,
        // with data or an exception: no other read of that function is tried here.
        if (!m_replyBegun && !m_settings.thorough)
            m_silentFunctions.insert(m_reads[m_read].function);
        // Silence is its own gap: the next request goes at once.
        Next(false);
        Probe();
        break;
    case State::Gap:
        Probe();
        break;
    case State::Done:
        break;
    }
}

void BusScanWorker::End(bool stopped, const QString &error)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    if (m_timer)
        m_timer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_port) {
        m_port->disconnect(this);
        m_port->close();
    }
    BusScan *scan = m_scan;
    QueueCall(scan, [scan, stopped, error] { scan->Ended(stopped, error); });
}

BusScan::BusScan(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<BusScanFinding>();
}

BusScan::~BusScan()
{
    Stop();
    JoinThread();
}

bool BusScan::Start(const BusScanSettings &settings, QString &error)
{
    if (m_running) {
        error = tr("扫描正在进行");
        return false;
    }
    const bool tcp = settings.line.IsTcp();
    if (settings.line.device.isEmpty() || (tcp && (settings.line.tcpPort < 1 || settings.line.tcpPort > 65535))) {
        error = tr("没有指定要扫描的线路");
        return false;
    }
    if (settings.firstAddress < 1 || settings.lastAddress > kMaxAddress ||
        settings.firstAddress > settings.lastAddress) {
        error = tr("地址范围应在 1 到 247 之间");
        return false;
    }
    if (!tcp && (settings.baudRates.isEmpty() ||
                 !std::all_of(settings.baudRates.begin(), settings.baudRates.end(), UsableBaudRate))) {
        error = tr("请选择要尝试的波特率");
        return false;
    }
    if (settings.refusePolledLine && LinePolled(settings.line)) {
        error = tr("线路 %1 正在采集数据，请先删除其上的仪表再扫描。").arg(settings.line.LineName());
        return false;
    }
    std::vector<ProbeRead> reads;
    if (!BuildProbeReads(settings.profiles, reads, error))
        return false;

    JoinThread();
    const int addresses = settings.lastAddress - settings.firstAddress + 1;
    m_steps = addresses * (tcp ? 1 : settings.baudRates.size());
    m_stop = false;
    m_running = true;
    m_thread = new QThread();
    m_worker = new BusScanWorker(this, m_stop, settings, std::move(reads));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    BusScanWorker *worker = m_worker;
    connect(m_thread, &QThread::started, worker, [worker] { worker->Run(); });
    m_thread->start();
    return true;
}

void BusScan::Stop()
{
    if (!m_running)
        return;
    m_stop = true;
    BusScanWorker *worker = m_worker;
    QueueCall(worker, [worker] { worker->Stop(); });
}

void BusScan::Ended(bool stopped, const QString &error)
{
    if (!m_running)
        return;
    m_running = false;
    m_thread->quit();
    emit Finished(stopped, error);
}

void BusScan::JoinThread()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
}
