#include "serial/ttydescriptor.h"

#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
// The kernel's own termios, set with one ioctl: the C library's tcsetattr
// makes three calls of it, and this is set twice per exchange.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif
#endif

struct TtyDescriptor::Settings {
#ifndef _WIN32
    termios tio{};
#endif
};

namespace {

#ifndef _WIN32
bool GetSettings(int fd, termios &tio)
{
#ifdef __linux__
    return ::ioctl(fd, TCGETS, &tio) == 0;
#else
    return ::tcgetattr(fd, &tio) == 0;
#endif
}

bool SetSettings(int fd, const termios &tio)
{
#ifdef __linux__
    return ::ioctl(fd, TCSETS, &tio) == 0;
#else
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
#endif
}
#endif

} // namespace

TtyDescriptor::TtyDescriptor() : m_settings(std::make_unique<Settings>()) {}

TtyDescriptor::~TtyDescriptor() = default;

void TtyDescriptor::Attach(qintptr handle)
{
    Detach();
#ifndef _WIN32
    m_fd = static_cast<int>(handle);
    // QSerialPort opened it with VMIN and VTIME 0: readable at every byte.
    m_canThreshold = GetSettings(m_fd, m_settings->tio);
#else
    Q_UNUSED(handle);
#endif
}

void TtyDescriptor::Detach()
{
    m_fd = -1;
    m_wakeAt = 0;
    m_canThreshold = false;
}

int TtyDescriptor::Read(char *data, int size)
{
#ifndef _WIN32
    if (m_fd < 0)
        return 0;
    ssize_t got;
    do
        got = ::read(m_fd, data, static_cast<size_t>(size));
    while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<int>(got) : 0;
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
#endif
}

void TtyDescriptor::WakeAt(int bytes)
{
#ifndef _WIN32
    // VMIN is one byte wide; a threshold of 1 is the port's own setting, 0.
    const int wanted = bytes <= 1 ? 0 : std::min(bytes, 255);
    if (!m_canThreshold || wanted == m_wakeAt)
        return;
    m_settings->tio.c_cc[VMIN] = static_cast<cc_t>(wanted);
    m_settings->tio.c_cc[VTIME] = 0;
    if (SetSettings(m_fd, m_settings->tio))
        m_wakeAt = wanted;
    else
        m_canThreshold = false; // the port keeps the last threshold set; the reply timer drains what it holds
#else
    Q_UNUSED(bytes);
#endif
}

int WriteAtOnce(qintptr descriptor, bool isSocket, const char *data, int size)
{
#ifndef _WIN32
    if (descriptor < 0 || size <= 0)
        return 0;
    const int fd = static_cast<int>(descriptor);
    ssize_t written;
    do
        // A socket whose peer has gone must not raise SIGPIPE: its QTcpSocket reports the loss.
        written = isSocket ? ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL)
                           : ::write(fd, data, static_cast<size_t>(size));
    while (written < 0 && errno == EINTR);
    return written > 0 ? static_cast<int>(written) : 0;
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(isSocket);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
#endif
}
