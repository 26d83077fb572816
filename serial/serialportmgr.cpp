#include "serial/serialportmgr.h"

#include "serial/pollingcycle.h"
#include "serial/serialportoperator.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>

namespace {

SerialPortMgr *g_instance = nullptr;

} // namespace

SerialPortMgr *SerialPortMgr::GetInstance()
{
    static SerialPortMgr *instance = [] {
        g_instance = new SerialPortMgr();
        qAddPostRoutine(&SerialPortMgr::Shutdown);
        return g_instance;
    }();
    return instance;
}

SerialPortMgr::SerialPortMgr()
{
    qRegisterMetaType<MeterReading>();
    m_pollingThread = new QThread();
    m_polling = new PollingCycle(this);
    m_pollingTimer = new QTimer();
    m_pollingTimer->setInterval(kPollingIntervalMs);
    // Cycles are due by the period, not by the end of the last one.
    m_pollingTimer->setTimerType(Qt::PreciseTimer);
    m_polling->moveToThread(m_pollingThread);
    m_pollingTimer->moveToThread(m_pollingThread);
    connect(m_pollingTimer, &QTimer::timeout, this, &SerialPortMgr::OnTimeout, Qt::DirectConnection);
    connect(m_pollingThread, &QThread::started, m_pollingTimer, QOverload<>::of(&QTimer::start));
    m_pollingThread->start();
}

void SerialPortMgr::Shutdown()
{
    SerialPortMgr *mgr = g_instance;
    if (!mgr)
        return;
    mgr->m_pollingThread->quit();
    mgr->m_pollingThread->wait();
    QMap<QString, std::shared_ptr<SerialPortOperator>> ports;
    {
        std::lock_guard<std::mutex> lock(mgr->m_registryMutex);
        ports.swap(mgr->m_registry);
    }
    ports.clear();
}

void SerialPortMgr::SetPollingEnabled(bool enabled)
{
    // The timer lives in the polling thread, which never blocks; start and stop it there.
    QMetaObject::invokeMethod(m_pollingTimer, enabled ? "start" : "stop", Qt::BlockingQueuedConnection);
}

void SerialPortMgr::PollNow()
{
    PollingCycle *polling = m_polling;
    QMetaObject::invokeMethod(polling, [polling] { polling->Start(); }, Qt::QueuedConnection);
}

void SerialPortMgr::OnTimeout()
{
    // The cycle's state belongs to the polling thread.
    if (QThread::currentThread() != m_pollingThread)
        PollNow();
    else
        m_polling->Start();
}

void SerialPortMgr::Register(const QString &portName, std::shared_ptr<SerialPortOperator> op)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    m_registry.insert(portName, std::move(op));
}

void SerialPortMgr::OpenPortAsync(const QString &portName, const QString &alias, int baudRate, QObject *context,
                                  OpenCallback done)
{
    if (portName.isEmpty()) {
        CourierTo(context)([done] {
            if (done)
                done(false, QString());
        });
        return;
    }
    std::shared_ptr<SerialPortOperator> op = GetOperator(portName);
    const bool known = op != nullptr;
    if (!known)
        op = std::make_shared<SerialPortOperator>();
    // The callback runs in this (the manager's) thread first, to register the port.
    const Courier courier = CourierTo(context);
    op->OpenAsync(portName, alias, baudRate, this, [this, op, known, portName, courier, done](bool opened,
                                                                                                const QString &error) {
        if (opened) {
            if (!known)
                Register(portName, op);
            SetCurrentPort(portName);
            emit SerialPortChange();
        } else if (known) {
            ClosePort(portName);
        }
        courier([done, opened, error] {
            if (done)
                done(opened, error);
        });
    });
}

bool SerialPortMgr::OpenPort(const QString &portName, const QString &alias, int baudRate)
{
    if (portName.isEmpty())
        return false;
    std::shared_ptr<SerialPortOperator> op = GetOperator(portName);
    const bool known = op != nullptr;
    if (!known)
        op = std::make_shared<SerialPortOperator>();
    if (!op->Open(portName, alias, baudRate)) {
        if (known)
            ClosePort(portName);
        return false;
    }
    if (!known)
        Register(portName, op);
    SetCurrentPort(portName);
    emit SerialPortChange();
    return true;
}

bool SerialPortMgr::ClosePort(const QString &portName)
{
    if (portName.isEmpty())
        return false;
    std::shared_ptr<SerialPortOperator> op;
    QString newCurrent;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        const auto it = m_registry.find(portName);
        if (it == m_registry.end())
            return true;
        op = it.value();
        m_registry.erase(it);
        if (!m_registry.isEmpty())
            newCurrent = m_registry.firstKey();
    }
    // Outside the lock: the port thread ends what it is doing (it never waits
    // for the meter) and fails the rest; a cycle holding the operator lets go later.
    op.reset();
    SetCurrentPort(newCurrent);
    emit SerialPortChange();
    return true;
}

bool SerialPortMgr::HasPort(const QString &portName) const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return m_registry.contains(portName);
}

std::shared_ptr<SerialPortOperator> SerialPortMgr::GetOperator(const QString &portName) const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return m_registry.value(portName);
}

QMap<QString, std::shared_ptr<SerialPortOperator>> SerialPortMgr::GetOperators() const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return m_registry;
}

QStringList SerialPortMgr::GetAvailablePorts()
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names.append(info.portName());
    return names;
}

bool SerialPortMgr::SetCurrentPort(const QString &portName)
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    m_currentPort = portName;
    return true;
}

QString SerialPortMgr::GetCurrentPort() const
{
    std::lock_guard<std::mutex> lock(m_currentMutex);
    return m_currentPort;
}

bool SerialPortMgr::SetCurrentPortByAlias(const QString &alias)
{
    QString found;
    for (const auto &op : GetOperators()) {
        if (op->GetAlias() == alias) {
            found = op->GetPortName();
            break;
        }
    }
    if (found.isEmpty())
        return false;
    return SetCurrentPort(found);
}

QString SerialPortMgr::GetCurrentAlias() const
{
    const std::shared_ptr<SerialPortOperator> op = GetOperator(GetCurrentPort());
    return op ? op->GetAlias() : QString();
}

QStringList SerialPortMgr::GetAliasList()
{
    QStringList aliases;
    for (const auto &op : GetOperators())
        aliases.append(op->GetAlias());
    return aliases;
}

bool SerialPortMgr::SubmitRequest(const Request &request, QObject *context,
                                  std::function<void(ExchangeResult)> done)
{
    const std::shared_ptr<SerialPortOperator> op = GetOperator(GetCurrentPort());
    if (!op)
        return false;
    op->Submit(request, context, std::move(done));
    return true;
}

ExchangeResult SerialPortMgr::ExchangeNow(const Request &request)
{
    const std::shared_ptr<SerialPortOperator> op = GetOperator(GetCurrentPort());
    if (!op) {
        ExchangeResult closed;
        closed.status = ExchangeStatus::Closed;
        return closed;
    }
    return op->ExchangeNow(request);
}
