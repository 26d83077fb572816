// Renders the terminal settings dialog, the small dialogs, and the three curves
// with the energy bar chart filled with made-up readings, into PNG files.
// Works on a private temporary data folder; nothing of the user's is touched.

#include "base/configmgr.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/serieskey.h"
#include "data/realtimedatamgr.h"
#include "profiles/meterprofile.h"
#include "serial/serialportmgr.h"
#include "ui/aboutdialog.h"
#include "ui/currentcurvewidget.h"
#include "ui/energycolumnchart.h"
#include "ui/energytablewidget.h"
#include "ui/powercurvewidget.h"
#include "ui/settingportdialog.h"
#include "ui/tariffdialog.h"
#include "ui/uisettingdialog.h"
#include "ui/voltagecurvewidget.h"
#include "ui/alarmwatch.h"
#include "ui/warningdialog.h"
#include "scandialogshot.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QAbstractItemView>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtMath>

#include <algorithm>
#include <cstdio>

namespace {

const QString kPort = QStringLiteral("COM3");

void Settle(QWidget *widget)
{
    widget->show();
    // Let the charts lay out their axes before the picture is taken.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool Save(QWidget *widget, const QString &folder, const char *name)
{
    Settle(widget);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// The widget with one of its combo boxes dropped down: the list is a window of
// its own, so it is painted onto the widget's picture where it lies.
bool SaveWithPopup(QWidget *widget, QComboBox *box, const QString &folder, const QString &name)
{
    if (!box)
        return false;
    Settle(widget);
    box->showPopup();
    QWidget *popup = box->view()->window();
    Settle(popup);
    QPixmap picture = widget->grab();
    const QPoint at = widget->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
    const QPixmap list = popup->grab();
    QPixmap canvas(picture.width(), std::max(picture.height(), at.y() + list.height()));
    canvas.fill(widget->palette().color(QPalette::Window));
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, picture);
    painter.drawPixmap(at, list);
    painter.end();
    box->hidePopup();
    const QString path = folder + QLatin1Char('/') + name;
    const bool ok = canvas.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Readings every 5 s over the first 45 minutes of the hour window the views show.
void FillStore(qint64 windowStart)
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (Quantity quantity : {Quantity::Voltage, Quantity::Current, Quantity::Power})
        store->AddSeries(SeriesKey(kPort, quantity));
    for (int i = 0; i < 540; ++i) {
        const qint64 t = windowStart + i * 5000;
        const double phase = i / 40.0;
        const double current = 4.0 + 2.5 * qSin(phase) + (i % 7) * 0.08;
        const double voltage = 221.0 + 3.0 * qSin(phase * 1.7) + (i % 5) * 0.3;
        store->AppendPoint(SeriesKey(kPort, Quantity::Voltage), voltage, t);
        store->AppendPoint(SeriesKey(kPort, Quantity::Current), current, t);
        store->AppendPoint(SeriesKey(kPort, Quantity::Power), voltage * current * 0.95, t);
    }
}

void FillEnergy()
{
    const int today = EnergyDbMgr::CurrentDayNumber();
    for (int back = 0; back < 400; ++back)
        EnergyDbMgr::GetInstance()->UpsertDayEnergy(kPort, 4000 + (back * 2371) % 9000, today - back);
}

// The dialog's own periods, with prices that changed on the 1st of last month.
TariffPlan ScreenshotPlan()
{
    TariffPlan plan = DefaultTariffPlan(0);
    const QDate month = QDate::currentDate().addMonths(-1);
    plan.versions = {{QDate(2020, 1, 1), {9800, 5900, 2900}},
                     {QDate(month.year(), month.month(), 1), {10327, 6347, 2767}}};
    plan.weekendDates = {QDate(2026, 10, 1), QDate(2026, 10, 2)};
    return plan;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 && !args.at(1).startsWith(QLatin1String("--")) ? args.at(1) : QStringLiteral(".");
    const bool english = args.contains(QStringLiteral("--english"));
    QDir().mkpath(folder);

    QTranslator translator;
    translator.load(english ? QStringLiteral(":/lang/res/tr_en.qm") : QStringLiteral(":/lang/res/tr_zh.qm"));
    app.installTranslator(&translator);
    // --qss FILE tries another style sheet instead of the bundled one.
    const int qssArg = args.indexOf(QStringLiteral("--qss"));
    QFile qss(qssArg > 0 ? args.value(qssArg + 1) : QStringLiteral(":/qss/qssfile/stylesheet.qss"));
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    ConfigMgr::GetInstance()->Load(data.path());
    if (ConfigValues *values = ConfigMgr::GetInstance()->GetValues()) {
        values->ports = {PortSetting{kPort, 9600, QStringLiteral("一号楼")},
                         PortSetting{QStringLiteral("COM4"), 19200, QStringLiteral("二号楼")}};
    }
    if (EnergyDbMgr::GetInstance()->Open((data.path() + QStringLiteral("/meter.db")).toUtf8()) != 0)
        return 1;

    const QString suffix = english ? QStringLiteral("_en") : QString();
    bool ok = true;
    SettingPortDialog::SetPortLister([] { return QStringList{kPort, QStringLiteral("COM4"), QStringLiteral("COM7")}; });
    {
        SettingPortDialog dialog;
        ok &= Save(&dialog, folder, qPrintable(QStringLiteral("settingportdialog%1.png").arg(suffix)));
    }
    {
        // Each row its meter's model, and a user's file the program refused.
        ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
        const QList<PortSetting> ports = values->ports;
        values->ports = {PortSetting{kPort, 9600, QStringLiteral("一号楼"), 2, QStringLiteral("default")},
                         PortSetting{QStringLiteral("COM4"), 9600, QStringLiteral("二号楼"), 1, QStringLiteral("ddsu666")},
                         PortSetting{QStringLiteral("COM4"), 9600, QStringLiteral("二号楼热泵"), 7, QStringLiteral("sdm120")},
                         PortSetting{QStringLiteral("COM7"), 9600, QStringLiteral("车库"), 3, QStringLiteral("dds238")}};
        QDir().mkpath(UserProfileFolder());
        QFile refused(UserProfileFolder() + QStringLiteral("/mine.json"));
        if (refused.open(QIODevice::WriteOnly))
            refused.write(R"({"id": "mine", "values": {"voltage": {"register": 0, "type": "float64"}}})");
        refused.close();
        ProfileRegistry::GetInstance()->Load(UserProfileFolder());
        SettingPortDialog dialog;
        ok &= SaveWithPopup(&dialog, dialog.findChild<QComboBox *>(QStringLiteral("profile2ComboBox")), folder,
                            QStringLiteral("profilechoice%1.png").arg(suffix));
        values->ports = ports;
        refused.remove();
        ProfileRegistry::GetInstance()->Load(UserProfileFolder());
    }
    {
        UISettingDialog dialog;
        ok &= Save(&dialog, folder, qPrintable(QStringLiteral("uisettingdialog%1.png").arg(suffix)));
        AboutDialog about;
        ok &= Save(&about, folder, qPrintable(QStringLiteral("aboutdialog%1.png").arg(suffix)));
        WarningDialog warning;
        AlarmReport report;
        report.alias = english ? QStringLiteral("Workshop 1") : QStringLiteral("车间一号");
        report.kind = AlarmKind::OverVoltage;
        report.msecs = QDateTime(QDate(2026, 12, 31), QTime(10, 31, 5)).toMSecsSinceEpoch();
        report.measured = 242.6;
        report.threshold = 240.0;
        warning.SetWarningText(AlarmWatch::AlarmText(report));
        ok &= Save(&warning, folder, qPrintable(QStringLiteral("warningdialog%1.png").arg(suffix)));
    }
    ok &= SaveScanDialog(folder, QStringLiteral("scandialog%1.png").arg(suffix));

    SerialPortMgr::GetInstance()->SetCurrentPort(kPort);
    FillEnergy();
    // Without readings behind them the days are split by the time each period holds.
    ConfigMgr::GetInstance()->GetValues()->tariffs = {ScreenshotPlan()};
    SetTariffPlans({ScreenshotPlan()}, 0.6);
    RebuildStalePeriodEnergy();
    {
        TariffDialog dialog;
        ok &= Save(&dialog, folder, qPrintable(QStringLiteral("tariffdialog%1.png").arg(suffix)));
        EnergyTableWidget table;
        table.setAttribute(Qt::WA_DeleteOnClose, false);
        table.SetPortName(kPort);
        table.findChild<QComboBox *>(QStringLiteral("rangeComboBox"))->setCurrentIndex(1);
        table.resize(760, 560);
        ok &= Save(&table, folder, qPrintable(QStringLiteral("energy-table-tariff%1.png").arg(suffix)));
    }
    QWidget panel;
    panel.resize(1280, 720);
    auto *grid = new QGridLayout(&panel);
    auto *voltage = new VoltageCurveWidget();
    auto *current = new CurrentCurveWidget();
    auto *power = new PowerCurveWidget();
    auto *energy = new EnergyColumnChart();
    grid->addWidget(voltage, 0, 0);
    grid->addWidget(current, 0, 1);
    grid->addWidget(power, 1, 0);
    grid->addWidget(energy, 1, 1);
    // Laid out before the data arrives, as in the program's window.
    Settle(&panel);
    FillStore(voltage->chart()->axes(Qt::Horizontal).value(0)
                  ? qobject_cast<QtCharts::QDateTimeAxis *>(voltage->chart()->axes(Qt::Horizontal).value(0))
                        ->min()
                        .toMSecsSinceEpoch()
                  : QDateTime::currentMSecsSinceEpoch());
    for (CommonCurveView *view : {static_cast<CommonCurveView *>(voltage), static_cast<CommonCurveView *>(current),
                                  static_cast<CommonCurveView *>(power)}) {
        view->Reload();
        view->OnYMaxTimer();
        QTimerEvent tick(0);
        QCoreApplication::sendEvent(view, &tick);
    }
    energy->Reload();
    ok &= Save(&panel, folder, qPrintable(QStringLiteral("curves_and_energy%1.png").arg(suffix)));
    energy->SetSpan(SpanOneYear);
    ok &= Save(energy, folder, qPrintable(QStringLiteral("energy_year%1.png").arg(suffix)));
    return ok ? 0 : 1;
}
