#include "app/startup.h"

#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"
#include "mqtt/mqttservice.h"
#include "profiles/meterprofile.h"
#include "ui/databaseopener.h"
#include "ui/interfacelanguage.h"
#include "ui/mainwidget.h"
#include "ui/savedmeteropener.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

void InstallStyleSheet(QApplication &app)
{
    QString styleSheet;
    QFile file(QStringLiteral(":/qss/qssfile/stylesheet.qss"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        styleSheet = QString::fromUtf8(bytes.constData(), qstrnlen(bytes.constData(), bytes.size()));
        file.close();
    }
    app.setStyleSheet(styleSheet);
}

} // namespace

int RunMeterAssistant(int argc, char *argv[])
{
    const QString dataDir = GetDataDir();
    if (!dataDir.isEmpty() && !QFileInfo(dataDir).isDir())
        std::fprintf(stderr, "Cannot create the data folder %s\n", QFile::encodeName(dataDir).constData());
    InitLogger(dataDir);
    LogInfo("main:start");

    QApplication app(argc, argv);

    ConfigMgr::GetInstance()->Load(dataDir);
    // The user's meter profiles, before any saved meter opens with one.
    ProfileRegistry::GetInstance()->Load(dataDir + QStringLiteral("/profiles"));
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    InterfaceLanguage language;
    language.Install(values && values->isEnglish != 0);
    InstallStyleSheet(app);

    // On the offscreen platform (scripted runs) nobody could answer a box; the
    // log and stderr say why.
    const bool tellUser = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (!OpenDatabaseAtStart(dataDir + QStringLiteral("/meter.db"), LogFilePath(dataDir), tellUser)) {
        LogInfo("create db fail.exit.");
        std::fprintf(stderr, "create db fail.exit.\n");
        return 1;
    }
    if (values) {
        SetReadingSpans(ReadingSpans{values->keepRawDays, values->keepTenMinuteDays});
        SetTariffPlans(values->tariffs, values->price);
    }
    // Days split by other times than the plan's, or not at all yet, are split anew in the background.
    StartPeriodEnergyRebuild();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { StopPeriodEnergyRebuild(); });

    MainWidget mainWidget;
    mainWidget.showMaximized();
    // The last day of stored readings fills the curves after the window is up.
    QThread *history = QThread::create([] { LoadRecentReadings(QDateTime::currentMSecsSinceEpoch()); });
    QObject::connect(history, &QThread::finished, history, &QObject::deleteLater);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, history, [history] { history->wait(); });
    QTimer::singleShot(0, history, [history] { history->start(QThread::LowPriority); });
    // Publishing starts once the window is up and never holds up the start.
    QTimer::singleShot(0, &mainWidget, [dataDir] { MqttService::GetInstance()->Start(dataDir); });
    if (values && values->openAtStart == 1) {
        const QList<PortSetting> ports = values->ports;
        const QList<NetSetting> nets = values->nets;
        QTimer::singleShot(0, &mainWidget, [&mainWidget, ports, nets] {
            (new SavedMeterOpener(&mainWidget))->Start(ports, nets);
        });
    }
    return app.exec();
}
