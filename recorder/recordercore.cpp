#include "recorder/recordercore.h"

#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"
#include "data/tariff.h"
#include "mqtt/mqttservice.h"
#include "profiles/meterprofile.h"
#include "serial/serialportmgr.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// How long a cycle in flight may take to end before the ports close under it.
constexpr int kCycleEndWaitMs = 1000;

void Log(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

void Tell(const QString &text)
{
    Log(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Runs the event loop until the polling thread has no cycle in flight, or
// the time is up.
void WaitForCycleEnd(int timeoutMs)
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    if (!mgr->GetPollingStatistics().inFlight)
        return;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!mgr->GetPollingStatistics().inFlight || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

} // namespace

RecorderCore::RecorderCore(RecorderKind kind) : m_kind(kind) {}

RecorderCore::~RecorderCore()
{
    Stop();
}

QString RecorderCore::PrepareDataFolder()
{
    const QString dataDir = GetDataDir();
    if (!dataDir.isEmpty() && !QFileInfo(dataDir).isDir())
        std::fprintf(stderr, "Cannot create the data folder %s\n", QFile::encodeName(dataDir).constData());
    InitLogger(dataDir);
    LogInfo("main:start");
    return dataDir;
}

RecorderCore::Opened RecorderCore::Open(const QString &dataDir)
{
    m_dataDir = dataDir;
    ConfigMgr::GetInstance()->Load(dataDir);
    // The user's meter profiles, before any saved meter opens with one.
    ProfileRegistry::GetInstance()->Load(dataDir + QStringLiteral("/profiles"));
    m_lock = std::make_unique<RecorderLock>(dataDir);
    if (!m_lock->Acquire(m_kind, m_holder)) {
        Tell(QStringLiteral("recorder: the data folder %1 is recorded by process %2 (%3); not starting")
                 .arg(dataDir)
                 .arg(m_holder.pid)
                 .arg(m_holder.kindKnown ? RecorderKindText(m_holder.kind) : QStringLiteral("kind unknown")));
        m_lock.reset();
        return Opened::Held;
    }
    return Opened::Yes;
}

bool RecorderCore::OpenDatabase(const DatabaseOpener &opener)
{
    const QString path = m_dataDir + QStringLiteral("/meter.db");
    if (opener) {
        m_databaseOpen = opener(path);
    } else {
        DbOpenFailure failure;
        m_databaseOpen = EnergyDbMgr::GetInstance()->Open(path.toUtf8(), &failure) == 0;
        if (!m_databaseOpen)
            Tell(QStringLiteral("recorder: %1 cannot be used: %2").arg(path, DbProblemLogText(failure)));
    }
    if (!m_databaseOpen)
        return false;
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues()) {
        SetReadingSpans(ReadingSpans{values->keepRawDays, values->keepTenMinuteDays});
        SetTariffPlans(values->tariffs, values->price);
    }
    // Days split by other times than the plan's, or not at all yet, are split anew in the background.
    StartPeriodEnergyRebuild();
    m_rebuildStarted = true;
    Log(QStringLiteral("recorder: %1 records %2").arg(RecorderKindText(m_kind), m_dataDir));
    return true;
}

ApiServer::Outcome RecorderCore::StartRecording(QObject *context, QString &apiDetail)
{
    // The last day of stored readings fills the curves once the loop runs.
    m_history = QThread::create([] { LoadRecentReadings(QDateTime::currentMSecsSinceEpoch()); });
    QThread *history = m_history;
    QTimer::singleShot(0, context, [history] { history->start(QThread::LowPriority); });
    // Publishing never holds up the start.
    const QString dataDir = m_dataDir;
    QTimer::singleShot(0, context, [dataDir] { MqttService::GetInstance()->Start(dataDir); });
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    return m_api.Start(values ? values->api : ApiSetting(), apiDetail);
}

void RecorderCore::Stop()
{
    if (m_stopped || !m_lock)
        return;
    m_stopped = true;
    m_api.Stop();
    SerialPortMgr::GetInstance()->SetPollingEnabled(false);
    WaitForCycleEnd(kCycleEndWaitMs);
    MqttService::GetInstance()->Stop();
    SerialPortMgr::Shutdown();
    if (m_rebuildStarted) {
        StopPeriodEnergyRebuild();
        m_rebuildStarted = false;
    }
    if (m_history) {
        m_history->wait();
        delete m_history;
        m_history = nullptr;
    }
    // The window's views may still read meter.db in the thread pool; it
    // stays open for them until the process ends.
    if (m_kind == RecorderKind::Service && m_databaseOpen) {
        EnergyDbMgr::GetInstance()->Close();
        m_databaseOpen = false;
        Log(QStringLiteral("recorder: meter.db closed"));
    }
    m_lock.reset();
}
