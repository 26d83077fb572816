#pragma once

#include <QPointer>
#include <QSocketNotifier>
#include <QtGlobal>

class QSerialPort;

// A serial port's descriptor used directly beside QSerialPort, on Unix,
// where that saves the port thread turns of its event loop: a write goes
// out at once instead of at the next write notification, and while a
// reply's bytes are on the wire the port's own read notifier can be held
// off (a thread polling a tty wakes at every byte received) and the bytes
// read in one go once they are due. Elsewhere, and before Attach, it does
// nothing.
class TtyDescriptor {
public:
    // After every open of the port.
    void Attach(QSerialPort *port);
    void Detach();
    [[nodiscard]] bool Attached() const { return m_fd >= 0; }

    // What the kernel holds, without blocking: bytes read, 0 when none (or on an error,
    // which the port's own notifier reports once it polls again).
    int Read(char *data, int size);
    // Holds the port's read notifier off, or lets it poll again; false where
    // it can't be (no notifier found): the port then wakes at every byte.
    bool HoldNotifier(bool hold);

private:
    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier; // the port's
};

// Writes to an open port's or connected socket's descriptor what it takes
// without blocking, at once rather than at the device's next write
// notification (whose enabling and disabling wake the event loop twice).
// The bytes written; 0 where none could be or off Unix: the caller hands
// the rest to its QSerialPort or QTcpSocket, which report any error.
int WriteAtOnce(qintptr descriptor, bool isSocket, const char *data, int size);
