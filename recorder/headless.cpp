#include "recorder/headless.h"

#include "base/configmgr.h"
#include "base/logger.h"
#include "base/version.h"
#include "recorder/recordercore.h"
#include "recorder/stopsignals.h"
#include "serial/savedmeters.h"
#include "serial/serialportmgr.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

void Log(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

void LogOpened(int saved, const QStringList &failed)
{
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters())
        Log(QStringLiteral("service: opened %1 (%2)").arg(meter.alias, meter.name));
    for (const QString &row : failed)
        Log(QStringLiteral("service: cannot open %1").arg(row));
    Log(QStringLiteral("service: %1 of %2 saved meters open").arg(saved - failed.size()).arg(saved));
}

} // namespace

int RunHeadlessRecorder(int argc, char *argv[])
{
    const QString dataDir = RecorderCore::PrepareDataFolder();
    QCoreApplication app(argc, argv);
    Log(QStringLiteral("service: meter-assistant %1 starting, pid %2")
            .arg(QLatin1String(kMeterVersion))
            .arg(QCoreApplication::applicationPid()));
    StopSignals stopSignals;
    if (!stopSignals.IsInstalled())
        LogError("service: SIGTERM and SIGINT cannot be caught; they end the process at once");
    QObject::connect(&stopSignals, &StopSignals::Received, &app,
                     [](int signal) { Log(QStringLiteral("service: signal %1 received, stopping").arg(signal)); });

    RecorderCore core(RecorderKind::Service);
    if (core.Open(dataDir) != RecorderCore::Opened::Yes || !core.OpenDatabase())
        return 1;
    QString apiDetail;
    core.StartRecording(&app, apiDetail);
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    const QList<PortSetting> ports = values ? values->ports : QList<PortSetting>();
    const QList<NetSetting> nets = values ? values->nets : QList<NetSetting>();
    const int saved = ports.size() + nets.size();
    if (saved == 0)
        Log(QStringLiteral("service: no saved meters in %1/cfg.conf").arg(dataDir));
    else
        OpenSavedMeters(ports, nets, &app, [saved](const QStringList &failed) { LogOpened(saved, failed); });

    const int code = app.exec();
    core.Stop();
    Log(QStringLiteral("service: stopped"));
    return code;
}
