#include "pacedrelay.h"

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// One direction: bytes waiting and when the next may go.
struct Lane {
    int from;
    int to;
    std::deque<char> queued;
    Clock::time_point next;
};

} // namespace

bool PacedRelay::Start(const std::string &farPath, double byteMicros)
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        return false;
    MakeRaw(m_slave);
    m_far = ::open(farPath.c_str(), O_RDWR | O_NOCTTY);
    if (m_far < 0)
        return false;
    MakeRaw(m_far);
    m_byteMicros = byteMicros;
    m_path = name;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void PacedRelay::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int *fd : {&m_master, &m_slave, &m_far}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void PacedRelay::Run()
{
    const auto pace = std::chrono::nanoseconds(static_cast<long long>(m_byteMicros * 1000));
    Lane lanes[2] = {{m_master, m_far, {}, Clock::now()}, {m_far, m_master, {}, Clock::now()}};
    char buffer[512];
    while (!m_stop) {
        // Until the next byte is due, or 50 ms to look at m_stop.
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(50);
        for (const Lane &lane : lanes) {
            if (!lane.queued.empty() && lane.next < wake)
                wake = lane.next;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
        timespec timeout{};
        if (wait.count() > 0) {
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_far, POLLIN, 0}};
        if (::ppoll(fds, 2, &timeout, nullptr) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                Lane &lane = lanes[i];
                if (got > 0) {
                    // A byte starts no earlier than it arrived: the line was idle meanwhile.
                    if (lane.queued.empty() && lane.next < Clock::now())
                        lane.next = Clock::now() + pace;
                    lane.queued.insert(lane.queued.end(), buffer, buffer + got);
                }
            }
        }
        const Clock::time_point now = Clock::now();
        for (Lane &lane : lanes) {
            while (!lane.queued.empty() && lane.next <= now) {
                const char byte = lane.queued.front();
                if (::write(lane.to, &byte, 1) != 1)
                    break;
                lane.queued.pop_front();
                lane.next += pace;
            }
        }
    }
}
