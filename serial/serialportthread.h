#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QThread>

class SerialPortOperator;

// The port thread of one operator: moved into itself, so its slots run there.
class SerialPortThread : public QThread {
    Q_OBJECT
public:
    explicit SerialPortThread(SerialPortOperator *op);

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
};
