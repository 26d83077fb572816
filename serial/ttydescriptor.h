#pragma once

#include <QtGlobal>

#include <memory>

// A serial port's descriptor used directly beside QSerialPort, on Unix,
// where that saves the port thread a turn of its event loop: a write goes
// out at once instead of at the next write notification, and the line
// discipline is told how many bytes a reply needs before the port is worth
// reading (VMIN with VTIME 0, which on Linux holds back poll's "readable"
// until that many are in; reads stay non-blocking and return what is
// there). So a reply wakes the port thread a few times, not once per byte.
// Elsewhere, and on a device that is no tty, it does nothing.
class TtyDescriptor {
public:
    TtyDescriptor();
    ~TtyDescriptor();

    // After every open of the port, with its handle.
    void Attach(qintptr handle);
    void Detach();
    [[nodiscard]] bool Attached() const { return m_fd >= 0; }

    // What the kernel holds, without blocking: bytes read, 0 when none.
    int Read(char *data, int size);
    // Readable once that many bytes are in; 1 or less: at every byte.
    void WakeAt(int bytes);

    TtyDescriptor(const TtyDescriptor &) = delete;
    TtyDescriptor &operator=(const TtyDescriptor &) = delete;

private:
    int m_fd = -1;
    int m_wakeAt = 0;          // the threshold set now; 0: at every byte
    bool m_canThreshold = false;
    struct Settings;
    std::unique_ptr<Settings> m_settings; // the port's settings as QSerialPort left them
};

// Writes to an open port's or connected socket's descriptor what it takes
// without blocking, at once rather than at the device's next write
// notification (whose enabling and disabling wake the event loop twice).
// The bytes written; 0 where none could be or off Unix: the caller hands
// the rest to its QSerialPort or QTcpSocket, which report any error.
int WriteAtOnce(qintptr descriptor, bool isSocket, const char *data, int size);
