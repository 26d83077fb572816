#include "pacedline.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Rate {
    speed_t speed;
    int baud;
};
constexpr Rate kRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                           {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};

int BaudOf(speed_t speed)
{
    for (const Rate &rate : kRates) {
        if (rate.speed == speed)
            return rate.baud;
    }
    return 9600;
}

bool MakeRaw(int fd, speed_t speed)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Bytes of one direction, each with the time it is due at the far end.
struct Direction {
    int from = -1;
    int to = -1;
    std::atomic<long> *delivered = nullptr;
    std::deque<std::pair<char, long long>> pending;
    long long lastDueNs = 0;

    void Take(long long nowNs, long long characterNs)
    {
        char buffer[256];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            lastDueNs = std::max(lastDueNs, nowNs) + characterNs;
            pending.emplace_back(buffer[i], lastDueNs);
        }
    }
    // Writes what is due; a late wake-up writes every byte it is late for.
    void Deliver(long long nowNs)
    {
        while (!pending.empty() && pending.front().second <= nowNs) {
            const char byte = pending.front().first;
            if (::write(to, &byte, 1) != 1 && errno == EAGAIN)
                return;
            pending.pop_front();
            ++*delivered;
        }
    }
};

} // namespace

bool PacedLine::Open(const QString &meterPath)
{
    Close();
    char name[128] = {0};
    if (openpty(&m_programMaster, &m_programSlave, name, nullptr, nullptr) != 0)
        return false;
    MakeRaw(m_programSlave, B9600);
    m_programPath = QString::fromLocal8Bit(name);
    m_meter = ::open(meterPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_meter < 0 || !MakeRaw(m_meter, B9600) || pipe(m_wake) != 0) {
        Close();
        return false;
    }
    fcntl(m_programMaster, F_SETFL, fcntl(m_programMaster, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { Relay(); });
    return true;
}

void PacedLine::Close()
{
    if (m_thread.joinable()) {
        const char stop = 's';
        if (::write(m_wake[1], &stop, 1) != 1)
            return;
        m_thread.join();
    }
    for (int *fd : {&m_programMaster, &m_programSlave, &m_meter, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_programPath.clear();
}

void PacedLine::Relay()
{
    Direction toMeter{m_programMaster, m_meter, &m_toMeter, {}, 0};
    Direction toProgram{m_meter, m_programMaster, &m_toProgram, {}, 0};
    speed_t speed = B9600;
    long long characterNs = CharacterNs(9600);
    for (;;) {
        long long nextNs = -1;
        for (const Direction *d : {&toMeter, &toProgram}) {
            if (!d->pending.empty() && (nextNs < 0 || d->pending.front().second < nextNs))
                nextNs = d->pending.front().second;
        }
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_programMaster, POLLIN, 0}, {m_meter, POLLIN, 0}};
        timespec timeout{};
        timespec *wait = nullptr;
        if (nextNs >= 0) {
            const long long left = std::max(0LL, nextNs - NowNs());
            timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
            timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
            wait = &timeout;
        } else {
            // Idle: look at the program's baud rate now and then.
            timeout.tv_nsec = 50000000;
            wait = &timeout;
        }
        if (ppoll(fds, 3, wait, nullptr) < 0 && errno != EINTR)
            return;
        // Stopped, or the meter's side gone.
        if (fds[0].revents || (fds[2].revents & (POLLHUP | POLLERR)))
            return;
        // The program's side decides the pace, and the meter's side follows it.
        termios tio{};
        if (tcgetattr(m_programMaster, &tio) == 0 && cfgetispeed(&tio) != speed) {
            speed = cfgetispeed(&tio);
            characterNs = CharacterNs(BaudOf(speed));
            MakeRaw(m_meter, speed);
        }
        const long long now = NowNs();
        if (fds[1].revents & POLLIN)
            toMeter.Take(now, characterNs);
        if (fds[2].revents & POLLIN)
            toProgram.Take(now, characterNs);
        toMeter.Deliver(NowNs());
        toProgram.Deliver(NowNs());
    }
}
