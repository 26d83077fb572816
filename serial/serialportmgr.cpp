#include "serial/serialportmgr.h"

#include "serial/serialportoperator.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>

#include <mutex>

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
    m_pollingThread = new QThread();
    m_pollingTimer = new QTimer();
    m_pollingTimer->setInterval(kPollingIntervalMs);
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
    std::lock_guard<std::mutex> lock(mgr->m_registryMutex);
    qDeleteAll(mgr->m_registry);
    mgr->m_registry.clear();
}

void SerialPortMgr::SetPollingEnabled(bool enabled)
{
    // The timer lives in the polling thread; start and stop it there.
    QMetaObject::invokeMethod(m_pollingTimer, enabled ? "start" : "stop", Qt::BlockingQueuedConnection);
}

std::unique_lock<std::mutex> SerialPortMgr::LockRegistryForCaller()
{
    ++m_registryCallers;
    std::unique_lock<std::mutex> lock(m_registryMutex);
    --m_registryCallers;
    return lock;
}

bool SerialPortMgr::OpenPort(const QString &portName, const QString &alias, int baudRate)
{
    if (portName.isEmpty())
        return false;
    {
        // Held through the open itself: a polling cycle must never reach an
        // operator that a failed open is about to delete.
        const std::unique_lock<std::mutex> lock = LockRegistryForCaller();
        SerialPortOperator *op = nullptr;
        const auto it = m_registry.constFind(portName);
        if (it == m_registry.constEnd()) {
            op = new SerialPortOperator();
            m_registry.insert(portName, op);
        } else {
            op = it.value();
            if (!op)
                return false;
        }
        if (!op->Open(portName, alias, baudRate)) {
            m_registry.remove(portName);
            delete op;
            return false;
        }
    }
    SetCurrentPort(portName);
    emit SerialPortChange();
    return true;
}

bool SerialPortMgr::ClosePort(const QString &portName)
{
    if (portName.isEmpty())
        return false;
    QString newCurrent;
    {
        const std::unique_lock<std::mutex> lock = LockRegistryForCaller();
        const auto it = m_registry.find(portName);
        if (it == m_registry.end())
            return true;
        SerialPortOperator *op = it.value();
        if (!op)
            return false;
        emit op->CloseSignal();
        m_registry.erase(it);
        // No cycle holds it: cycles run under the registry lock.
        delete op;
        for (SerialPortOperator *remaining : qAsConst(m_registry)) {
            if (remaining) {
                newCurrent = remaining->GetPortName();
                break;
            }
        }
    }
    SetCurrentPort(newCurrent);
    emit SerialPortChange();
    return true;
}

bool SerialPortMgr::HasPort(const QString &portName) const
{
    return m_registry.contains(portName);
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
    for (SerialPortOperator *op : qAsConst(m_registry)) {
        if (op && op->GetAlias() == alias) {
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
    const QString current = GetCurrentPort();
    for (SerialPortOperator *op : qAsConst(m_registry)) {
        if (op && op->GetPortName() == current)
            return op->GetAlias();
    }
    return QString();
}

QStringList SerialPortMgr::GetAliasList()
{
    const std::unique_lock<std::mutex> lock = LockRegistryForCaller();
    QStringList aliases;
    for (SerialPortOperator *op : qAsConst(m_registry)) {
        if (op)
            aliases.append(op->GetAlias());
    }
    return aliases;
}

bool SerialPortMgr::SendRequest(Request *request, Response **response, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    const QString current = GetCurrentPort();
    if (current.isEmpty())
        return false;
    SerialPortOperator *op = m_registry.value(current, nullptr);
    if (!op)
        return false;
    return op->Exchange(request, response);
}
