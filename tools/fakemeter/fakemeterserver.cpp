#include "fakemeterserver.h"

#include "protocol/modbusframe.h"
#include "protocol/replyframe.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kMbapHeaderLength = 7; // transaction, protocol, length, unit id
// The MBAP length counts the unit id and the PDU, which is at most 253 bytes.
constexpr int kMaxMbapLength = 254;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

const struct {
    int rate;
    speed_t speed;
} kBaudRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

speed_t BaudConstant(int baudRate)
{
    for (const auto &b : kBaudRates) {
        if (b.rate == baudRate)
            return b.speed;
    }
    return B0;
}

std::uint16_t Word(const char *p)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) | static_cast<std::uint8_t>(p[1]));
}

void AppendWord(QByteArray &bytes, std::uint16_t word)
{
    bytes.append(static_cast<char>(word >> 8));
    bytes.append(static_cast<char>(word & 0xFF));
}

void SetCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool WriteAll(int fd, bool socket, const char *data, int length)
{
    while (length > 0) {
        const auto size = static_cast<std::size_t>(length);
        const ssize_t n = socket ? ::send(fd, data, size, kSendFlags) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

} // namespace

std::vector<ModbusRequest> TakeRtuRequests(QByteArray &stream)
{
    std::vector<ModbusRequest> requests;
    int offset = 0;
    while (offset < stream.size()) {
        ModbusRequest request;
        const ParseOutcome outcome =
            ParseModbusRequest(reinterpret_cast<const std::uint8_t *>(stream.constData()) + offset,
                               static_cast<std::size_t>(stream.size() - offset), request);
        if (outcome.status == ParseStatus::NeedMore)
            break;
        offset += static_cast<int>(outcome.consumed);
        if (outcome.status == ParseStatus::Frame)
            requests.push_back(std::move(request));
    }
    stream.remove(0, offset);
    return requests;
}

bool FakeServingThread::Start(std::function<void()> body)
{
    if (m_thread.joinable() || pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return false;
    m_stop = false;
    m_thread = std::thread(std::move(body));
    return true;
}

void FakeServingThread::Stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakePipe[1], &wake, 1);
    m_thread.join();
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
}

bool FakeServingThread::Pause(int ms)
{
    if (ms <= 0)
        return !m_stop;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        // Rounded up: a reply must never come before its delay.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        pollfd wake{m_wakePipe[0], POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left)) > 0)
            return false;
    }
    return false;
}

bool FakeServingThread::Send(int fd, bool socket, const QByteArray &bytes, const FakeMeterDueReply &reply)
{
    if (!Pause(reply.delayMs))
        return false;
    if (bytes.isEmpty())
        return true;
    const int pieces = std::clamp(reply.pieces, 1, bytes.size());
    const int base = bytes.size() / pieces;
    const int extra = bytes.size() % pieces;
    int offset = 0;
    for (int i = 0; i < pieces; ++i) {
        if (i > 0 && !Pause(reply.pieceGapMs))
            return false;
        const int length = base + (i < extra ? 1 : 0);
        // Counted before the last bytes leave, so that a client holding the
        // whole reply always finds it counted; taken back if they fail.
        const bool last = i == pieces - 1;
        if (last && reply.sent)
            ++*reply.sent;
        if (!WriteAll(fd, socket, bytes.constData() + offset, length)) {
            if (last && reply.sent)
                --*reply.sent;
            return false;
        }
        offset += length;
    }
    return true;
}

bool FakeMeterLineServer::OpenPty()
{
    if (m_fd >= 0)
        return false;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // Holding the slave open keeps the master from seeing a hang-up each time
    // the client closes its side.
    if (!StartServing(master, slave, QString::fromLocal8Bit(name)))
        return false;
    const QByteArray folder = qgetenv("METER_FAKE_PTY_LINKS");
    if (folder.isEmpty())
        return true;
    static std::atomic<int> links{0};
    ::mkdir(folder.constData(), 0700);
    const QByteArray link = folder + "/fake-meter-" + QByteArray::number(::getpid()) + "-" +
                            QByteArray::number(links.fetch_add(1));
    // A link of that name is a dead process's whose pid this one reuses
    // (one killed, as a crash test does, never removes its links).
    if (::symlink(name, link.constData()) != 0 &&
        (errno != EEXIST || ::unlink(link.constData()) != 0 || ::symlink(name, link.constData()) != 0)) {
        Close();
        return false;
    }
    m_link = link;
    m_path = QFile::decodeName(link);
    return true;
}

bool FakeMeterLineServer::OpenDevice(const QString &path, int baudRate)
{
    if (m_fd >= 0)
        return false;
    const speed_t speed = BaudConstant(baudRate);
    if (speed == B0)
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return false;
    }
    return StartServing(fd, -1, path);
}

bool FakeMeterLineServer::StartServing(int fd, int slaveFd, const QString &path)
{
    m_fd = fd;
    m_slaveFd = slaveFd;
    m_input.clear();
    if (!m_thread.Start([this] { Serve(); })) {
        ::close(fd);
        if (slaveFd >= 0)
            ::close(slaveFd);
        m_fd = m_slaveFd = -1;
        return false;
    }
    m_path = path;
    m_flood.Attach(fd, false, false);
    return true;
}

int FakeMeterLineServer::LineBaudRate() const
{
    termios tio{};
    // On a pty master this reads the slave's settings.
    if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0)
        return 0;
    const speed_t speed = cfgetispeed(&tio);
    for (const auto &b : kBaudRates) {
        if (b.speed == speed)
            return b.rate;
    }
    return 0;
}

void FakeMeterLineServer::Close()
{
    if (m_fd < 0)
        return;
    // The name goes first: the pty's number is free again once the master closes.
    if (!m_link.isEmpty()) {
        ::unlink(m_link.constData());
        m_link.clear();
    }
    m_flood.Detach();
    m_thread.Stop();
    ::close(m_fd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_fd = m_slaveFd = -1;
}

void FakeMeterLineServer::Serve()
{
    char buffer[512];
    while (!m_thread.Stopping()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_thread.WakeFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_thread.Stopping() || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return; // the line is gone
        }
        m_input.append(buffer, static_cast<int>(got));
        for (ModbusRequest &request : TakeRtuRequests(m_input)) {
            request.lineBaud = LineBaudRate();
            for (const FakeMeterDueReply &reply : m_answer(request)) {
                if (!m_thread.Send(m_fd, false, reply.frame, reply))
                    break;
            }
        }
    }
}

bool FakeMeterTcpServer::Listen(quint16 port, FakeMeterFraming framing)
{
    if (m_listenFd >= 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    SetCloseOnExec(fd);
    // Listening again on the port just closed must not wait for its old
    // connections to leave TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_framing = framing;
    m_input.clear();
    if (!m_thread.Start([this] { Serve(); })) {
        ::close(fd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

void FakeMeterTcpServer::DropConnections()
{
    // The serving thread sees the end of the stream and closes the descriptor.
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (m_clientFd >= 0)
        ::shutdown(m_clientFd, SHUT_RDWR);
}

void FakeMeterTcpServer::Stop()
{
    if (m_listenFd < 0)
        return;
    m_thread.Stop();
    CloseClient();
    ::close(m_listenFd);
    m_listenFd = -1;
    m_port = 0;
}

void FakeMeterTcpServer::Serve()
{
    while (!m_thread.Stopping()) {
        pollfd fds[3] = {{m_thread.WakeFd(), POLLIN, 0}, {m_listenFd, POLLIN, 0}, {m_clientFd, POLLIN, 0}};
        // A negative descriptor (no client) is left out by poll().
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_thread.Stopping() || (fds[0].revents & POLLIN))
            return;
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) && !ReadClient())
            CloseClient();
        if (fds[1].revents & POLLIN)
            Accept();
    }
}

void FakeMeterTcpServer::Accept()
{
    const int fd = ::accept(m_listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    SetCloseOnExec(fd);
    // Each piece of a reply goes out as its own segment.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    CloseClient();
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_clientFd = fd;
    m_flood.Attach(fd, true, m_framing == FakeMeterFraming::ModbusTcp);
}

void FakeMeterTcpServer::CloseClient()
{
    m_flood.Detach();
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (m_clientFd >= 0)
        ::close(m_clientFd);
    m_clientFd = -1;
    m_input.clear();
}

bool FakeMeterTcpServer::ReadClient()
{
    char buffer[512];
    const ssize_t got = ::recv(m_clientFd, buffer, sizeof buffer, 0);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    m_input.append(buffer, static_cast<int>(got));
    return m_framing == FakeMeterFraming::Rtu ? AnswerRtu() : AnswerModbusTcp();
}

bool FakeMeterTcpServer::AnswerRtu()
{
    for (const ModbusRequest &request : TakeRtuRequests(m_input)) {
        for (const FakeMeterDueReply &reply : m_answer(request)) {
            if (!m_thread.Send(m_clientFd, true, reply.frame, reply))
                return false;
        }
    }
    return true;
}

bool FakeMeterTcpServer::AnswerModbusTcp()
{
    while (m_input.size() >= kMbapHeaderLength) {
        const std::uint16_t transaction = Word(m_input.constData());
        const std::uint16_t protocol = Word(m_input.constData() + 2);
        const int length = Word(m_input.constData() + 4);
        // A length out of range leaves no way to find the next header.
        if (length < 2 || length > kMaxMbapLength)
            return false;
        const int total = kMbapHeaderLength - 1 + length;
        if (m_input.size() < total)
            break;
        // Unit id and PDU make an RTU frame once a CRC follows them.
        QByteArray frame = m_input.mid(kMbapHeaderLength - 1, length);
        m_input.remove(0, total);
        if (protocol != 0)
            continue;
        frame = WithRtuCrc(std::move(frame));
        ModbusRequest request;
        const ParseOutcome outcome = ParseModbusRequest(reinterpret_cast<const std::uint8_t *>(frame.constData()),
                                                        static_cast<std::size_t>(frame.size()), request);
        if (outcome.status != ParseStatus::Frame || outcome.consumed != static_cast<std::size_t>(frame.size()))
            continue;
        for (const FakeMeterDueReply &reply : m_answer(request)) {
            if (reply.frame.size() < 4)
                continue;
            // The CRC and the faults done to it stay behind: TCP carries none.
            const QByteArray unitAndPdu = reply.frame.left(reply.frame.size() - 2);
            QByteArray adu;
            AppendWord(adu, transaction);
            AppendWord(adu, 0);
            AppendWord(adu, static_cast<std::uint16_t>(unitAndPdu.size()));
            adu.append(unitAndPdu);
            if (!m_thread.Send(m_clientFd, true, adu, reply))
                return false;
        }
    }
    return true;
}
