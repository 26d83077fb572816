#pragma once

#include <QThread>

#include <mutex>

// The port thread of one operator: an event loop for its link, on Linux a
// lean one of its own (PortEventDispatcher).
class SerialPortThread : public QThread {
    Q_OBJECT
public:
    SerialPortThread();

    // Waits for the thread to end. Also passes a std::mutex from the end of
    // run() to the caller, so tools that can't see QThread::wait (the thread
    // sanitizer) still see everything the thread did as done before.
    void WaitFinished();

protected:
    void run() override;

private:
    std::mutex m_runMutex;
};
