#include "fakeflood.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A piece every 10 ms when paced; unpaced, as big as the kernel takes at once.
constexpr int kPaceMs = 10;
constexpr int kUnpacedPiece = 4096;
// Unit id of the flood's frames: a device that is none of the meters.
constexpr char kFloodUnit = static_cast<char>(0xF8);

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

} // namespace

void FakeFlood::Set(const FakeFloodSettings &settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (settings.on && !m_settings.on)
        m_sent = 0;
    m_settings = settings;
}

FakeFloodSettings FakeFlood::Settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void FakeFlood::Attach(int fd, bool socket, bool mbapFrames)
{
    Detach();
    if (pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return;
    m_stop = false;
    m_thread = std::thread([this, fd, socket, mbapFrames] { Run(fd, socket, mbapFrames); });
}

void FakeFlood::Detach()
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

QByteArray FakeFlood::Next(int bytes, bool mbapFrames)
{
    QByteArray piece;
    piece.reserve(bytes + 16);
    if (!mbapFrames) {
        while (piece.size() < bytes) {
            m_random = m_random * 1664525u + 1013904223u;
            piece.append(static_cast<char>(m_random >> 24));
        }
        return piece;
    }
    // Whole frames only: a piece never splits one, so the stream stays well-formed.
    do {
        ++m_transaction;
        const char frame[] = {static_cast<char>(m_transaction >> 8), static_cast<char>(m_transaction & 0xFF), 0, 0,
                              0, 5, kFloodUnit, 0x03, 0x02, static_cast<char>(m_transaction & 0xFF), 0x01};
        piece.append(frame, sizeof frame);
    } while (piece.size() < bytes);
    return piece;
}

void FakeFlood::Run(int fd, bool socket, bool mbapFrames)
{
    // A line's descriptor has no flag per write: non-blocking while flooding,
    // so that a reader that stops reading never holds this thread (the
    // meter's own replies then meet a full line too, as on a real bus).
    const int flags = ::fcntl(fd, F_GETFL);
    const auto setNonBlocking = [socket, fd, flags](bool on) {
        if (!socket && flags >= 0)
            ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    };
    auto next = std::chrono::steady_clock::now();
    QByteArray pending;
    int offset = 0;
    bool flooding = false;
    while (!m_stop) {
        const FakeFloodSettings settings = Settings();
        if (settings.on != flooding) {
            flooding = settings.on;
            setNonBlocking(flooding);
        }
        if (!settings.on) {
            pending.clear();
            offset = 0;
            pollfd wake{m_wakePipe[0], POLLIN, 0};
            ::poll(&wake, 1, 50);
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (offset >= pending.size()) {
            if (settings.bytesPerSecond > 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now < next) {
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
                    pollfd wake{m_wakePipe[0], POLLIN, 0};
                    ::poll(&wake, 1, static_cast<int>(wait));
                    continue;
                }
                next += std::chrono::milliseconds(kPaceMs);
                if (next < now)
                    next = now;
                pending = Next(std::max(1, settings.bytesPerSecond * kPaceMs / 1000), mbapFrames);
            } else {
                pending = Next(kUnpacedPiece, mbapFrames);
            }
            offset = 0;
        }
        // Waits for room with the wake pipe watched, so that a full line never keeps it from stopping.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            break;
        if (!(fds[0].revents & POLLOUT))
            continue;
        const auto size = static_cast<std::size_t>(pending.size() - offset);
        const ssize_t n = socket ? ::send(fd, pending.constData() + offset, size, kSendFlags)
                                 : ::write(fd, pending.constData() + offset, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)
                continue;
            break;
        }
        offset += static_cast<int>(n);
        m_sent += n;
    }
    if (flooding)
        setNonBlocking(false);
}
