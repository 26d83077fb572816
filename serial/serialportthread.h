#pragma once

#include <QByteArray>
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

protected:
    void run() override;

private:
    SerialPortOperator *m_operator;
};
