#include "serial/serialportthread.h"

#include "app/logger.h"
#include "data/realtimedatamgr.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportoperator.h"

#include <QDebug>

namespace {

// No reply of the meter is longer than 25 bytes; a line that keeps talking
// without being asked must not grow the buffer without end.
constexpr int kMaxPendingBytes = 256;

const char *const kSeriesSuffixes[] = {"_V", "_I", "_P", "_E"};

} // namespace

SerialPortThread::SerialPortThread(SerialPortOperator *op) : QThread(nullptr), m_operator(op) {}

void SerialPortThread::run()
{
    std::lock_guard<std::mutex> running(m_runMutex);
    exec();
}

void SerialPortThread::WaitFinished()
{
    wait();
    std::lock_guard<std::mutex> finished(m_runMutex);
}

void SerialPortThread::OnReopen()
{
    SerialPortOperator *op = m_operator;
    if (!op)
        return;
    qDebug() << "Thread ID At SerialPortOperator::OnReopen" << QThread::currentThreadId();

    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(op->m_openMutex);
        attempt = op->m_openRequested;
    }
    QString portName;
    int baudRate = 0;
    {
        std::lock_guard<std::mutex> lock(op->m_namesMutex);
        portName = op->m_portName;
        baudRate = op->m_baudRate;
    }

    QSerialPort *port = op->m_port;
    port->close();
    op->m_received.clear();
    port->setPortName(portName);
    port->setBaudRate(baudRate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setStopBits(QSerialPort::OneStop);
    port->setParity(QSerialPort::NoParity);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        qDebug() << "open it failed";
        op->FinishOpenAttempt(attempt, false);
        return;
    }
    qDebug() << "Port have been opened";

    // Every (re)open starts the port's curves afresh, before Open returns.
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (const char *suffix : kSeriesSuffixes) {
        const QString key = portName + QLatin1String(suffix);
        store->RemoveSeries(key);
        store->AddSeries(key);
    }
    op->FinishOpenAttempt(attempt, true);
}

void SerialPortThread::OnClose()
{
    SerialPortOperator *op = m_operator;
    if (!op)
        return;
    op->m_port->close();
    op->m_opened = false;
    quit();
}

void SerialPortThread::OnHandleData()
{
    SerialPortOperator *op = m_operator;
    if (!op)
        return;
    const QByteArray batch = op->m_port->readAll();
    if (batch.isEmpty())
        return;
    // A reply may come in several batches: decode everything received since
    // the request was written.
    op->m_received.append(batch);
    if (op->m_received.size() > kMaxPendingBytes)
        op->m_received.remove(0, op->m_received.size() - kMaxPendingBytes);
    op->ReplaceResponse(DecodeResponse(op->m_pendingType.load(), op->m_received));
    LogInfo("received data");
    emit op->receive_data(batch);
}

void SerialPortThread::OnWriteData(QByteArray frame)
{
    SerialPortOperator *op = m_operator;
    if (!op)
        return;
    LogInfo("send data");
    QSerialPort *port = op->m_port;
    if (!port->isOpen())
        return;
    // Whatever is still pending belongs to an earlier request (a late reply);
    // it must not be read as the reply to this one.
    port->readAll();
    port->clear(QSerialPort::Input);
    op->m_received.clear();
    op->ReplaceResponse(nullptr);
    port->write(frame);
}

void SerialPortThread::OnPortError(QSerialPort::SerialPortError error)
{
    SerialPortOperator *op = m_operator;
    // A vanished device shows as a resource error, or, on a tty that hung
    // up, as a read error on every notification; either way it stays broken.
    if (!op || (error != QSerialPort::ResourceError && error != QSerialPort::ReadError))
        return;
    QSerialPort *port = op->m_port;
    if (!port->isOpen())
        return;
    qDebug() << "port lost, closing" << port->portName();
    port->close();
    op->m_opened = false;
}
