// meter-demo: the program as a newcomer without hardware sees it. Two fake
// meters on pseudo-terminals draw a changing load; they are opened through
// SerialPortMgr::OpenPort with aliases, as the terminal settings dialog does,
// and the program's own start-up shows the normal main window. Everything is
// kept in a temporary data folder, with some history written in beforehand so
// the curves and bars have something to show from the start.
//
//   meter-demo [--english] [--history MINUTES] [--days DAYS] [--screenshots DIR [--size WxH]]
#include "app/startup.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/serieskey.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/energytablewidget.h"
#include "ui/alarmlogwindow.h"
#include "ui/mainwidget.h"
#include "ui/warningdialog.h"
#include "ui/settingdialog.h"

#include "fakemeter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>


namespace {

constexpr qint64 kPollMsecs = 5000;

struct DemoMeter {
    FakeMeter meter;
    QString alias;
    double baseWatts = 0;
    double swingWatts = 0;
    double periodSeconds = 0;
};

struct DemoOptions {
    bool english = false;
    int historyMinutes = 20;
    int historyDays = 10;
    QString screenshotDir;
    QSize windowSize{1600, 900}; // a maximised window on a common laptop screen
};

DemoOptions g_options;
// Made at first use, in main: a fake meter asks the profile registry, whose
// statics are not there yet while this file's are initialised.
std::array<DemoMeter, 2> &Meters()
{
    static std::array<DemoMeter, 2> meters;
    return meters;
}
std::mt19937 g_random(20240301);

double Watts(const DemoMeter &m, double seconds)
{
    std::normal_distribution<double> noise(0.0, m.swingWatts * 0.05);
    // A day's shape under the load's own swing: least at night, most at midday.
    const double day = 0.7 - 0.3 * std::cos(2 * M_PI * std::fmod(seconds, 86400.0) / 86400.0);
    return std::max(0.0, day * (m.baseWatts + m.swingWatts * std::sin(2 * M_PI * seconds / m.periodSeconds)) +
                             noise(g_random));
}

double Volts(double seconds)
{
    return 220.0 + 3.0 * std::sin(2 * M_PI * seconds / 97.0);
}

// Sets what each meter measures at `seconds` since the epoch.
void ApplyLoad(double seconds)
{
    for (DemoMeter &m : Meters()) {
        const double watts = Watts(m, seconds);
        const double volts = Volts(seconds);
        m.meter.SetPower(watts);
        m.meter.SetVoltage(volts);
        m.meter.SetCurrent(watts / volts);
    }
}

// Past readings and daily energies, as if the program had been running: the
// last minutes in the store and meter.db alike, the days before in meter.db
// only (a reading a minute; those past the raw span folded to 10-minute rows),
// so the past-day view and the export have something to show.
void WriteHistory(const QString &port, DemoMeter &m)
{
    constexpr qint64 kOlderStepMsecs = 60000;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 recent = now - g_options.historyMinutes * 60000LL;
    const qint64 first = now - g_options.historyDays * kDayMsecs;
    double energy = m.meter.Energy() - (now - first) / 3600000.0 * m.baseWatts;
    CycleWrites writes;
    for (qint64 t = first; t < now - kPollMsecs; t += t < recent ? kOlderStepMsecs : kPollMsecs) {
        const double watts = Watts(m, t / 1000.0);
        const double volts = Volts(t / 1000.0);
        energy += watts * (t < recent ? kOlderStepMsecs : kPollMsecs) / 3600000.0; // Wh = counts of 0.001 kWh
        ReadingRow row;
        row.msecs = t;
        row.voltage = volts;
        row.current = watts / volts;
        row.power = watts;
        row.energy = static_cast<qint32>(std::floor(energy));
        writes.AddReading(port, row);
        if (t < recent)
            continue;
        store->AppendPoint(SeriesKey(port, Quantity::Voltage), volts, t);
        store->AppendPoint(SeriesKey(port, Quantity::Current), watts / volts, t);
        store->AppendPoint(SeriesKey(port, Quantity::Power), watts, t);
        store->AppendPoint(SeriesKey(port, Quantity::Energy), *row.energy, t);
    }
    // A year of days, so both bar spans show something; today stays to the polling.
    std::uniform_real_distribution<double> daily(0.7, 1.3);
    const int today = EnergyDbMgr::CurrentDayNumber();
    for (int day = today - 365; day < today; ++day)
        writes.SetDayEnergy(port, day, static_cast<int>(m.baseWatts * 24 * daily(g_random)));
    if (!EnergyDbMgr::GetInstance()->WriteCycle(writes) || !MaintainReadings(now))
        std::fprintf(stderr, "meter-demo: could not write the history of %s\n", qPrintable(port));
}

MainWidget *FindMainWidget()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *main = qobject_cast<MainWidget *>(w))
            return main;
    return nullptr;
}

void Grab(QWidget *widget, const QString &name)
{
    const QString lang = g_options.english ? QStringLiteral("en") : QStringLiteral("zh");
    // The default size keeps the plain names the guide links to.
    const QSize size = g_options.windowSize;
    const QString suffix = size == QSize(1600, 900) ? QString() : QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    const QString path = g_options.screenshotDir + QLatin1Char('/') + name + QLatin1Char('-') + lang + suffix +
                         QStringLiteral(".png");
    if (!widget->grab().save(path))
        std::fprintf(stderr, "meter-demo: could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void TakeScreenshots()
{
    MainWidget *main = FindMainWidget();
    main->showNormal();
    main->resize(g_options.windowSize);
    main->OnTimer();
    Wait(11000); // the curves append every second and refit their value axes after 10 s
    Grab(main, QStringLiteral("mainwindow"));
    if (auto *tabs = main->findChild<QTabWidget *>(QStringLiteral("viewTabs"))) {
        tabs->setCurrentIndex(1);
        Wait(300);
        Grab(main, QStringLiteral("overview"));
        tabs->setCurrentIndex(0);
    }

    // A past day from meter.db: three days back, read in the background.
    if (auto *date = main->findChild<QDateEdit *>(QStringLiteral("curveDateEdit"))) {
        date->setDate(QDate::currentDate().addDays(-3));
        Wait(1500);
        Grab(main, QStringLiteral("pastday"));
        if (auto *today = main->findChild<QPushButton *>(QStringLiteral("todayButton")))
            today->click();
    }
    // The dialogs look the same whatever the window's size.
    if (g_options.windowSize != QSize(1600, 900)) {
        QCoreApplication::exit(0);
        return;
    }

    auto *dialog = new SettingDialog();
    dialog->show();
    Wait(1000); // its read runs 200 ms after opening
    Grab(dialog, QStringLiteral("threshold-dialog"));
    dialog->close();

    auto *table = new EnergyTableWidget();
    table->SetPortName(SerialPortMgr::GetInstance()->GetCurrentPort());
    table->show();
    Wait(200);
    Grab(table, QStringLiteral("energy-table"));
    table->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    Wait(200);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QDialog *>(w) && w != table && w->parentWidget() == table) {
            Grab(w, QStringLiteral("export-choice"));
            w->close();
        }
    }
    table->close();

    // An alarm of the second meter: its pop-up, then the alarm log listing it.
    FakeMeterThresholds low;
    low.power = 100;
    Meters()[1].meter.SetThresholds(low);
    Wait(SerialPortMgr::kPollingIntervalMs + 1500);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *warning = qobject_cast<WarningDialog *>(w); warning && warning->isVisible()) {
            Grab(warning, QStringLiteral("alarm-popup"));
            warning->close();
        }
    Meters()[1].meter.SetThresholds(FakeMeterThresholds());
    Wait(SerialPortMgr::kPollingIntervalMs + 500);
    auto *log = new AlarmLogWindow(main);
    log->show();
    Wait(500);
    Grab(log, QStringLiteral("alarm-log"));
    log->close();
    QCoreApplication::exit(0);
}

// Runs once the program's event loop has started and its window is shown.
// Opens meter i, then the ones before it: in reverse, so that the first
// meter ends up current. Nothing waits: each open reports back.
void OpenMeter(int i)
{
    if (i < 0) {
        if (MainWidget *main = FindMainWidget())
            main->OnSerialPortChange(); // draw the history written after the ports opened
        return;
    }
    DemoMeter &m = Meters()[i];
    SerialPortMgr::GetInstance()->OpenPortAsync(
        m.meter.PortPath(), m.alias, 9600, qApp, [i](bool opened, const QString &error) {
            DemoMeter &opening = Meters()[i];
            if (!opened) {
                std::fprintf(stderr, "meter-demo: could not open %s: %s\n", qPrintable(opening.meter.PortPath()),
                             qPrintable(error));
                QCoreApplication::exit(1);
                return;
            }
            WriteHistory(opening.meter.PortPath(), opening);
            std::printf("%s on %s\n", qPrintable(opening.alias), qPrintable(opening.meter.PortPath()));
            OpenMeter(i - 1);
        });
}

void StartMeters()
{
    const QStringList aliases = g_options.english ? QStringList{"Workshop 1", "Office 2"}
                                                  : QStringList{"车间一号", "办公室二号"};
    const double base[] = {1800, 450};
    const double swing[] = {900, 200};
    const double period[] = {180, 75};
    for (int i = 0; i < 2; ++i) {
        DemoMeter &m = Meters()[i];
        m.alias = aliases.at(i);
        m.baseWatts = base[i];
        m.swingWatts = swing[i];
        m.periodSeconds = period[i];
        m.meter.SetEnergy(1500000 + i * 420000);
        m.meter.SetWorkTime(static_cast<std::uint16_t>(95 + i * 40));
        m.meter.SetTemperature(31 + i * 4);
        m.meter.SetPowerFactor(0.98 - i * 0.06);
        m.meter.SetFrequency(50.0);
        m.meter.SetTimeScale(1.0);
        ApplyLoad(QDateTime::currentMSecsSinceEpoch() / 1000.0);
        if (!m.meter.OpenPty()) {
            std::fprintf(stderr, "meter-demo: no pseudo-terminal\n");
            QCoreApplication::exit(1);
            return;
        }
    }
    OpenMeter(1);

    auto *load = new QTimer(qApp);
    QObject::connect(load, &QTimer::timeout, [] { ApplyLoad(QDateTime::currentMSecsSinceEpoch() / 1000.0); });
    load->start(1000);

    if (!g_options.screenshotDir.isEmpty())
        QTimer::singleShot(500, qApp, TakeScreenshots);
}

void ScheduleDemo()
{
    QTimer::singleShot(0, qApp, StartMeters);
}

bool ParseOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--english") {
            g_options.english = true;
        } else if (arg == "--history" && i + 1 < argc) {
            g_options.historyMinutes = QByteArray(argv[++i]).toInt();
        } else if (arg == "--days" && i + 1 < argc) {
            g_options.historyDays = QByteArray(argv[++i]).toInt();
        } else if (arg == "--screenshots" && i + 1 < argc) {
            g_options.screenshotDir = QFile::decodeName(argv[++i]);
        } else if (arg == "--size" && i + 1 < argc) {
            const QList<QByteArray> wh = QByteArray(argv[++i]).split('x');
            g_options.windowSize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            if (g_options.windowSize.isEmpty()) {
                std::fprintf(stderr, "meter-demo: --size takes WIDTHxHEIGHT\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: meter-demo [--english] [--history MINUTES] [--days DAYS] [--screenshots DIR [--size WxH]]\n");
            return false;
        }
    }
    return true;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleDemo)

int main(int argc, char *argv[])
{
    if (!ParseOptions(argc, argv))
        return 2;
    QTemporaryDir dataHome;
    if (!dataHome.isValid())
        return 1;
    // The program keeps its files under XDG_DATA_HOME/meter: a throw-away one here.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const QString meterDir = dataHome.path() + QStringLiteral("/meter");
    QDir().mkpath(meterDir);
    QFile config(meterDir + QStringLiteral("/cfg.conf"));
    if (config.open(QIODevice::WriteOnly))
        config.write(g_options.english ? "[Common]\nisEnglish=1\nprice=0.6\n" : "[Common]\nisEnglish=0\nprice=0.6\n");
    config.close();

    char *programArgv[] = {argv[0], nullptr};
    int programArgc = 1;
    return RunMeterAssistant(programArgc, programArgv);
}
