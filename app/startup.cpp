#include "app/startup.h"

#include "base/configmgr.h"
#include "base/logger.h"
#include "recorder/recordercore.h"
#include "ui/databaseopener.h"
#include "ui/interfacelanguage.h"
#include "ui/mainwidget.h"
#include "ui/savedmeteropener.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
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

void TellFolderHeld(const QString &dataDir, const RecorderHolder &holder)
{
    const QString who = !holder.kindKnown ? QCoreApplication::translate("Startup", "另一个程序")
                        : holder.kind == RecorderKind::Service ? QCoreApplication::translate("Startup", "后台服务")
                                                               : QCoreApplication::translate("Startup", "另一个窗口");
    QMessageBox::critical(nullptr, QCoreApplication::translate("Startup", "错误"),
                          QCoreApplication::translate("Startup", "数据文件夹 %1 正由%2记录（进程号 %3），本程序不能同时记录，将退出。")
                              .arg(dataDir, who)
                              .arg(holder.pid));
}

void TellApiRefused(ApiServer::Outcome outcome, const QString &detail)
{
    const QString text = outcome == ApiServer::Outcome::NeedsToken
                             ? QCoreApplication::translate("Startup", "HTTP 接口未启动：%1 不是本机回环地址，需在 cfg.conf 的 Api 组设置 token。")
                             : QCoreApplication::translate("Startup", "HTTP 接口未启动：无法监听 %1。");
    QMessageBox::warning(nullptr, QCoreApplication::translate("Startup", "警告"), text.arg(detail));
}

} // namespace

int RunMeterAssistant(int argc, char *argv[])
{
    const QString dataDir = RecorderCore::PrepareDataFolder();
    QApplication app(argc, argv);

    RecorderCore core(RecorderKind::Window);
    const RecorderCore::Opened opened = core.Open(dataDir);
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    InterfaceLanguage language;
    language.Install(values && values->isEnglish != 0);
    InstallStyleSheet(app);

    // On the offscreen platform (scripted runs) nobody could answer a box; the
    // log and stderr say why.
    const bool tellUser = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (opened == RecorderCore::Opened::Held) {
        if (tellUser)
            TellFolderHeld(dataDir, core.Holder());
        return 1;
    }
    const bool databaseOpen = core.OpenDatabase([&dataDir, tellUser](const QString &path) {
        return OpenDatabaseAtStart(path, LogFilePath(dataDir), tellUser);
    });
    if (!databaseOpen) {
        LogInfo("create db fail.exit.");
        std::fprintf(stderr, "create db fail.exit.\n");
        return 1;
    }

    MainWidget mainWidget;
    mainWidget.showMaximized();
    // Polished and laid out before the first paint: handled after it, the
    // layout requests that showing posts reach the tabs, which then repaint
    // whole, a second paint of most of the window right after the first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QString apiDetail;
    const ApiServer::Outcome api = core.StartRecording(&mainWidget, apiDetail);
    if (tellUser && (api == ApiServer::Outcome::NeedsToken || api == ApiServer::Outcome::CannotListen))
        QTimer::singleShot(0, &mainWidget, [api, apiDetail] { TellApiRefused(api, apiDetail); });
    if (values && values->openAtStart == 1) {
        const QList<PortSetting> ports = values->ports;
        const QList<NetSetting> nets = values->nets;
        QTimer::singleShot(0, &mainWidget, [&mainWidget, ports, nets] {
            (new SavedMeterOpener(&mainWidget))->Start(ports, nets);
        });
    }
    const int code = app.exec();
    core.Stop();
    return code;
}
