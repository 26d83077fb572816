// The GUI thread while the program runs as a user has it: the real main
// window and the 5000 ms polling of six fake meters (replies after 5 ms), one
// of them silent. A 5 ms timer in the GUI thread measures how late it fires
// (the worst stall), first with an answering meter selected, then with the
// silent one; the threshold dialog is opened every 30 s and closed after 10 s
// (its failure box, for the silent meter, answered after a second). At the
// end, the intervals between each answering meter's readings.
// Usage: bench_mainwindow_stall [seconds per phase, default 600]
#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/serieskey.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"
#include "ui/settingdialog.h"

#include "data_measure.h"
#include "fakemeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kMeters = 6;
constexpr int kSilent = 3;
constexpr int kProbeMs = 5;

// Runs the event loop for ms.
void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop for `seconds` and gives each lateness of the 5 ms timer, ms.
std::vector<double> Watch(int seconds)
{
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max(0.0, (now - last) / 1e6 - kProbeMs));
        last = now;
    });
    QTimer dialogs;
    dialogs.setInterval(30000);
    QObject::connect(&dialogs, &QTimer::timeout, [] {
        auto *dialog = new SettingDialog(); // deletes itself on close
        dialog->show();
        QTimer::singleShot(10000, dialog, &QWidget::close);
    });
    // The dialog's failure box (a silent meter) is answered as a user would.
    QTimer boxes;
    boxes.setInterval(1000);
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    probe.start();
    dialogs.start();
    boxes.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return late;
}

void PrintStall(const char *name, std::vector<double> late)
{
    const Stall stall = StallOf(late);
    const Spread spread = SpreadOf(late);
    std::printf("%-40s %8zu %10.2f %10.2f %10.2f %6.1f s %6d\n", name, late.size(), spread.median, spread.p95,
                stall.worst, stall.at * kProbeMs / 1000.0, stall.over);
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    TestDataDir dataDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QApplication app(argc, argv);
    InitLogger(GetDataDir());
    ConfigMgr::GetInstance()->Load(GetDataDir());
    EnergyDbMgr::GetInstance()->Open((GetDataDir() + QStringLiteral("/meter.db")).toUtf8());

    std::vector<std::unique_ptr<FakeMeter>> meters;
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    ports->SetPollingEnabled(false);
    for (int i = 0; i < kMeters; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        if (!meter->OpenPty())
            return 1;
        meter->SetReplyDelay(5);
        meter->SetSilent(i == kSilent);
        meter->SetPower(1500 + 100 * i);
        meter->SetTimeScale(1);
        if (!ports->OpenPort(meter->PortPath(), QStringLiteral("Meter %1").arg(i + 1), 9600))
            return 1;
        meters.push_back(std::move(meter));
    }
    MainWidget window;
    window.resize(1366, 768);
    window.show();
    ports->SetPollingEnabled(true);

    // Each phase starts once the window has painted what a meter change
    // shows: that first paint is start-up's (bench_mainwindow_startup), not a stall.
    ports->SetCurrentPort(meters[0]->PortPath());
    window.OnSerialPortChange();
    Run(1000);
    const std::vector<double> answering = Watch(seconds);
    ports->SetCurrentPort(meters[kSilent]->PortPath());
    window.OnSerialPortChange();
    Run(1000);
    const std::vector<double> silent = Watch(seconds);
    ports->SetPollingEnabled(false);

    std::printf("%d s per phase, %d meters (meter %d silent), 5 ms timer in the GUI thread\n\n", seconds, kMeters,
                kSilent + 1);
    std::printf("%-40s %8s %10s %10s %10s %8s %6s\n", "GUI thread, lateness of the 5 ms timer (ms)", "ticks", "median",
                "p95", "worst", "at", ">16ms");
    PrintStall("selected meter answering", answering);
    PrintStall("selected meter silent", silent);

    std::printf("\n%-48s %8s %10s %10s %10s %8s\n", "intervals between readings (ms)", "count", "min", "median", "max",
                "missed");
    for (int i = 0; i < kMeters; ++i) {
        if (i == kSilent)
            continue;
        QList<TimePoint> points;
        RealtimeDataMgr::GetInstance()->GetPoints(SeriesKey(meters[i]->PortPath(), Quantity::Voltage), 0,
                                                  std::numeric_limits<qint64>::max(), false, points);
        std::vector<double> gaps;
        int missed = 0;
        double low = 1e12, high = 0;
        for (int p = 1; p < points.size(); ++p) {
            const double gap = static_cast<double>(points[p].msecs - points[p - 1].msecs);
            gaps.push_back(gap);
            low = std::min(low, gap);
            high = std::max(high, gap);
            if (gap > 1.5 * SerialPortMgr::kPollingIntervalMs)
                ++missed;
        }
        const QByteArray name = QStringLiteral("Meter %1").arg(i + 1).toUtf8();
        std::printf("%-48s %8zu %10.0f %10.1f %10.0f %8d\n", name.constData(), gaps.size(), low,
                    SpreadOf(gaps).median, high, missed);
    }
    return 0;
}
