#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QThread>

#include <mutex>

class SerialPortOperator;

// The port thread of one operator: moved into itself, so its slots run there.
class SerialPortThread : public QThread {
    Q_OBJECT
public:
    explicit SerialPortThread(SerialPortOperator *op);

    // Waits for the thread to end. Also passes a std::mutex from the end of
    // run() to the caller, so tools that can't see QThread::wait (the thread
    // sanitizer) still see everything the thread did as done before.
    void WaitFinished();

public Q_SLOTS:
    void OnReopen();
    void OnClose();
    void OnHandleData();
    void OnWriteData(QByteArray frame);
    // A device that vanished while open (resource or read error) is closed
    // here, so its notifier cannot keep the thread busy; reopening is the
    // user's act.
    void OnPortError(QSerialPort::SerialPortError error);

protected:
    void run() override;

private:
    SerialPortOperator *m_operator;
    std::mutex m_runMutex;
};
