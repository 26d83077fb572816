#include "serial/serialportmgr.h"

#include "base/queuedcall.h"
#include "data/realtimedatamgr.h"
#include "serial/pollingcycle.h"
#include "serial/serialportoperator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <iterator>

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
    QMap<QString, Meter> meters;
    std::map<LineKey, Line> lines; // opens still under way hold their lines
    {
        std::lock_guard<std::mutex> lock(mgr->m_registryMutex);
        meters.swap(mgr->m_registry);
        lines.swap(mgr->m_lines);
    }
    meters.clear();
    lines.clear();
}

void SerialPortMgr::SetPollingEnabled(bool enabled)
{
    m_pollingEnabled = enabled;
    // The timer lives in the polling thread, which never blocks; start and stop it there.
    if (!m_pollingThread->isRunning())
        return; // after Shutdown: nobody would take the call
    QMetaObject::invokeMethod(m_pollingTimer, enabled ? "start" : "stop", Qt::BlockingQueuedConnection);
}

void SerialPortMgr::PollNow()
{
    PollingCycle *polling = m_polling;
    QueueCall(polling, [polling] { polling->Start(); });
}

PollingStatistics SerialPortMgr::GetPollingStatistics() const
{
    return m_polling->Statistics();
}

int SerialPortMgr::PollingPeriodMs() const
{
    // Set once, before the polling thread started.
    return m_pollingTimer->interval();
}

void SerialPortMgr::OnTimeout()
{
    // The cycle's state belongs to the polling thread.
    if (QThread::currentThread() != m_pollingThread)
        PollNow();
    else
        m_polling->Start();
}

void SerialPortMgr::Register(Meter meter)
{
    const QString name = meter.name;
    // A (re)opened meter's curves go on from what they hold, stored history included.
    RealtimeDataMgr::GetInstance()->AddMeterSeries(name);
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        meter.opening = ++m_openings;
        m_registry.insert(name, std::move(meter));
    }
    SetCurrentPort(name);
    Changed();
    // Its first reading comes now, not with the next cycle.
    PollingCycle *polling = m_polling;
    QueueCall(polling, [polling, name] { polling->ReadSoon(name); });
}

void SerialPortMgr::Changed()
{
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        if (m_changeHolds > 0) {
            m_changeHeld = true;
            return;
        }
    }
    emit SerialPortChange();
}

void SerialPortMgr::HoldChanges()
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    ++m_changeHolds;
}

void SerialPortMgr::ReleaseChanges()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        if (m_changeHolds == 0 || --m_changeHolds > 0)
            return;
        changed = m_changeHeld;
        m_changeHeld = false;
    }
    if (changed)
        emit SerialPortChange();
}

SerialPortMgr::LineKey SerialPortMgr::LineKeyOf(const MeterEndpoint &endpoint)
{
    return {endpoint.kind, endpoint.LineName()};
}

void SerialPortMgr::OpenMeterAsync(const MeterEndpoint &endpoint, const QString &alias, QObject *context,
                                   OpenCallback done)
{
    const Courier courier = CourierTo(context);
    const auto tell = [courier, done](bool opened, const QString &error) {
        courier([done, opened, error] {
            if (done)
                done(opened, error);
        });
    };
    if (endpoint.device.isEmpty()) {
        tell(false, QString());
        return;
    }
    const std::optional<MeterProfile> profile = ProfileRegistry::GetInstance()->Find(endpoint.profile);
    if (!profile) {
        tell(false, QCoreApplication::translate("SerialPortMgr", "未知的电表型号：%1").arg(endpoint.profile));
        return;
    }
    const LineKey key = LineKeyOf(endpoint);
    Joiner joiner{Meter{endpoint.MeterName(), alias, endpoint, nullptr, std::make_shared<const MeterProfile>(*profile)},
                  false, tell};
    std::shared_ptr<SerialPortOperator> toOpen;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        for (auto it = m_lines.begin(); it != m_lines.end();)
            it = it->second.line.expired() && it->second.waiting.empty() ? m_lines.erase(it) : std::next(it);
        Line &line = m_lines[key];
        joiner.known = m_registry.contains(joiner.meter.name);
        joiner.meter.line = line.line.lock();
        if (!line.waiting.empty()) {
            // A second operator would fight the first for the device, or the gateway's bus.
            line.waiting.push_back(std::move(joiner));
            return;
        }
        bool shared = false;
        for (const Meter &other : m_registry)
            shared = shared || (other.line == joiner.meter.line && other.name != joiner.meter.name);
        // Reopening a line other meters use would fail their exchanges under them.
        const bool reopen = !joiner.meter.line || !joiner.meter.line->IsOpen() || (joiner.known && !shared);
        if (reopen) {
            if (!joiner.meter.line) {
                joiner.meter.line = std::make_shared<SerialPortOperator>();
                line.line = joiner.meter.line;
            }
            toOpen = joiner.meter.line;
            line.waiting.push_back(joiner);
        }
    }
    if (!toOpen) {
        Register(joiner.meter);
        tell(true, QString());
        return;
    }
    // Only the key rides the open: the waiting meters hold the line, and let
    // it go in this thread, never in the line's own.
    toOpen->OpenAsync(endpoint, alias, this,
                      [this, key](bool opened, const QString &error) { LineOpened(key, opened, error); });
}

void SerialPortMgr::LineOpened(const LineKey &key, bool opened, const QString &error)
{
    std::vector<Joiner> waiting;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        const auto it = m_lines.find(key);
        if (it != m_lines.end())
            waiting.swap(it->second.waiting);
    }
    for (const Joiner &joiner : waiting) {
        if (opened)
            Register(joiner.meter);
        else if (joiner.known)
            ClosePort(joiner.meter.name);
        joiner.tell(opened, error);
    }
}

void SerialPortMgr::OpenPortAsync(const QString &portName, const QString &alias, int baudRate, QObject *context,
                                  OpenCallback done)
{
    OpenMeterAsync(SerialEndpoint(portName, baudRate), alias, context, std::move(done));
}

bool SerialPortMgr::OpenMeter(const MeterEndpoint &endpoint, const QString &alias)
{
    // The open ends in the manager's thread, mostly the caller's own: it waits with its events going.
    QEventLoop loop;
    bool ended = false;
    bool result = false;
    OpenMeterAsync(endpoint, alias, &loop, [&loop, &ended, &result](bool opened, const QString &) {
        result = opened;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return result;
}

bool SerialPortMgr::OpenPort(const QString &portName, const QString &alias, int baudRate)
{
    return OpenMeter(SerialEndpoint(portName, baudRate), alias);
}

bool SerialPortMgr::ClosePort(const QString &meterName)
{
    if (meterName.isEmpty())
        return false;
    Meter closed;
    QString newCurrent;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        const auto it = m_registry.find(meterName);
        if (it == m_registry.end())
            return true;
        closed = it.value();
        m_registry.erase(it);
        if (!m_registry.isEmpty())
            newCurrent = m_registry.firstKey();
        // A closed meter raises no alarm; a pop-up would return until restart.
        // Opened again later, it starts without the old meter's state. Under
        // the lock, so that a cycle still running cannot store them again.
        RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
        store->RemoveAlarmFlags(meterName);
        store->RemoveMeterStatus(meterName);
    }
    // Outside the lock: a line no other meter uses goes with its last
    // reference; its port thread ends what it is doing (it never waits for
    // the meter) and fails the rest. A cycle holding the line lets go later.
    closed.line.reset();
    SetCurrentPort(newCurrent);
    Changed();
    return true;
}

bool SerialPortMgr::StoreMeterState(const QString &meterName, const MeterStatus &status,
                                    const std::optional<AlarmFlags> &alarms)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    if (!m_registry.contains(meterName))
        return false;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->SetMeterStatus(meterName, status);
    if (alarms)
        store->SetAlarmFlags(meterName, *alarms);
    return true;
}

bool SerialPortMgr::HasPort(const QString &meterName) const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return m_registry.contains(meterName);
}

std::shared_ptr<SerialPortOperator> SerialPortMgr::GetOperator(const QString &meterName) const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_registry.constFind(meterName);
    return it == m_registry.constEnd() ? nullptr : it.value().line;
}

std::shared_ptr<const MeterProfile> SerialPortMgr::GetProfile(const QString &meterName) const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_registry.constFind(meterName);
    return it == m_registry.constEnd() ? nullptr : it.value().profile;
}

QList<SerialPortMgr::Meter> SerialPortMgr::GetMeters() const
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return m_registry.values();
}

QMap<QString, QString> SerialPortMgr::GetMeterAliases() const
{
    QMap<QString, QString> aliases;
    for (const Meter &meter : GetMeters())
        aliases.insert(meter.name, meter.alias);
    return aliases;
}

LineStatus SerialPortMgr::LineStatusOf(const QString &meterName) const
{
    const std::shared_ptr<SerialPortOperator> line = GetOperator(meterName);
    return line ? line->Status() : LineStatus();
}

ExchangeCounters SerialPortMgr::MeterCounters(const QString &meterName) const
{
    std::shared_ptr<SerialPortOperator> line;
    int address = 0;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        const auto it = m_registry.constFind(meterName);
        if (it == m_registry.constEnd())
            return ExchangeCounters();
        line = it.value().line;
        address = it.value().endpoint.address;
    }
    return line->Counters(address);
}

::MeterStatistics SerialPortMgr::MeterStatistics(const QString &meterName) const
{
    return MeterCounters(meterName).Statistics();
}

bool SerialPortMgr::CurrentMeter(Meter &meter) const
{
    const QString current = GetCurrentPort();
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_registry.constFind(current);
    if (it == m_registry.constEnd())
        return false;
    meter = it.value();
    return true;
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
    for (const Meter &meter : GetMeters()) {
        if (meter.alias == alias)
            return SetCurrentPort(meter.name);
    }
    return false;
}

QString SerialPortMgr::GetCurrentAlias() const
{
    Meter meter;
    return CurrentMeter(meter) ? meter.alias : QString();
}

QStringList SerialPortMgr::GetAliasList()
{
    QStringList aliases;
    for (const Meter &meter : GetMeters())
        aliases.append(meter.alias);
    return aliases;
}

bool SerialPortMgr::SubmitRequest(const Request &request, QObject *context,
                                  std::function<void(ExchangeResult)> done)
{
    Meter meter;
    if (!CurrentMeter(meter))
        return false;
    meter.line->Submit(request, context, std::move(done), meter.endpoint.address);
    return true;
}

ExchangeResult SerialPortMgr::ExchangeNow(const Request &request)
{
    Meter meter;
    if (!CurrentMeter(meter)) {
        ExchangeResult closed;
        closed.status = ExchangeStatus::Closed;
        return closed;
    }
    return meter.line->ExchangeNow(request, meter.endpoint.address);
}
