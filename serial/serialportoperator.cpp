#include "serial/serialportoperator.h"

#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportthread.h"

#include <QDebug>
#include <QSerialPort>
#include <QThread>

#include <chrono>
#include <thread>

SerialPortOperator::SerialPortOperator(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QSerialPort::SerialPortError>();
    m_thread = new SerialPortThread(this);
    m_thread->moveToThread(m_thread);
    m_port = new QSerialPort();
    moveToThread(m_thread);
    m_port->moveToThread(m_thread);

    connect(this, &SerialPortOperator::ReopenSignal, m_thread, &SerialPortThread::OnReopen, Qt::QueuedConnection);
    connect(this, &SerialPortOperator::CloseSignal, m_thread, &SerialPortThread::OnClose, Qt::QueuedConnection);
    connect(this, &SerialPortOperator::WriteSerialPortSignal, m_thread, &SerialPortThread::OnWriteData,
            Qt::QueuedConnection);
    connect(m_port, &QSerialPort::readyRead, m_thread, &SerialPortThread::OnHandleData, Qt::QueuedConnection);
    connect(m_port, &QSerialPort::errorOccurred, m_thread, &SerialPortThread::OnPortError, Qt::QueuedConnection);

    m_thread->start();
}

SerialPortOperator::~SerialPortOperator()
{
    // The port is closed in its own thread; then nothing runs there any more
    // and both objects can go from here.
    if (m_thread->isRunning())
        emit CloseSignal();
    m_thread->WaitFinished();
    delete m_port;
    delete m_thread;
    ReplaceResponse(nullptr);
}

bool SerialPortOperator::Open(const QString &portName, const QString &alias, int baudRate)
{
    m_opened = false;
    {
        std::lock_guard<std::mutex> lock(m_namesMutex);
        m_portName = portName;
        m_alias = alias;
        m_baudRate = baudRate;
    }
    qDebug() << "Thread ID At SerialPortOperator:Open" << QThread::currentThreadId();

    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_openMutex);
        attempt = ++m_openRequested;
    }
    emit ReopenSignal();

    std::unique_lock<std::mutex> lock(m_openMutex);
    const bool finished = m_openDone.wait_for(lock, std::chrono::milliseconds(kOpenTimeoutMs),
                                              [&] { return m_openFinished >= attempt; });
    return finished && m_opened;
}

void SerialPortOperator::FinishOpenAttempt(int attempt, bool opened)
{
    m_opened = opened;
    {
        std::lock_guard<std::mutex> lock(m_openMutex);
        m_openFinished = attempt;
    }
    m_openDone.notify_all();
}

void SerialPortOperator::ReplaceResponse(Response *response)
{
    std::lock_guard<std::mutex> lock(m_responseMutex);
    delete m_response;
    m_response = response;
}

bool SerialPortOperator::Exchange(Request *request, Response **response)
{
    std::lock_guard<std::mutex> exchangeLock(m_exchangeMutex);
    if (!request)
        return false;
    QByteArray frame;
    if (!request->Serialize(frame))
        return false;
    // Replies are told apart only by length, so a late reply to the previous
    // request, arriving while this one waits, would pass for this one's. Let
    // it arrive first: the port thread discards it before writing.
    std::this_thread::sleep_until(m_quietUntil);
    ReplaceResponse(nullptr);
    m_pendingType = request->GetType();
    emit WriteSerialPortSignal(frame);

    // Fixed: it neither ends early on a reply nor waits longer for a slow one.
    QThread::msleep(kExchangeWaitMs);

    std::lock_guard<std::mutex> lock(m_responseMutex);
    if (!m_response) {
        // A closed port (unplugged adapter) has nothing left to deliver.
        if (m_opened)
            m_quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateReplyGuardMs);
        return false;
    }
    if (response)
        *response = m_response->Clone();
    return true;
}

QString SerialPortOperator::GetPortName() const
{
    std::lock_guard<std::mutex> lock(m_namesMutex);
    return m_portName;
}

QString SerialPortOperator::GetAlias() const
{
    std::lock_guard<std::mutex> lock(m_namesMutex);
    return m_alias;
}
