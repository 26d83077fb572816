#include "serial/ttydescriptor.h"

#include <QSerialPort>
#include <QSocketNotifier>

#ifndef _WIN32
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

void TtyDescriptor::Attach(QSerialPort *port)
{
    Detach();
#ifndef _WIN32
    m_fd = static_cast<int>(port->handle());
    // QSerialPort reads through a read notifier of its own, its child. A
    // closed port's notifier may linger till its deferred delete, disabled.
    const auto notifiers = port->findChildren<QSocketNotifier *>(QString(), Qt::FindDirectChildrenOnly);
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == m_fd && notifier->isEnabled())
            m_notifier = notifier;
    }
#else
    Q_UNUSED(port);
#endif
}

void TtyDescriptor::Detach()
{
    m_fd = -1;
    m_notifier = nullptr;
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

bool TtyDescriptor::HoldNotifier(bool hold)
{
    if (!m_notifier)
        return false;
    // The port enables it again at each read of its own buffer, so it is set every time.
    m_notifier->setEnabled(!hold);
    return true;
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
