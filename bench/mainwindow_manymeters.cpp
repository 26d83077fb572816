// Start-up of the real program with 250 saved meters that open at start (247
// behind one RTU-over-TCP gateway, 3 behind another, all fake meters on
// loopback) and the last day of their stored readings in meter.db: the worst
// stall of the GUI thread (a 5 ms timer, as in bench_mainwindow_stall) from
// the first painted window on, while the meters open and the history loads,
// and the intervals between each meter's live readings.
// Usage: bench_mainwindow_manymeters [seconds, default 60] [meters, default 250]
// (QT_QPA_PLATFORM=xcb under xvfb-run for a window of that screen's size;
// MAINWINDOW_EVENT_TIMES=<least ms> for what the GUI thread did in each stall).
#include "app/startup.h"
#include "base/datadir.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "serial/meterendpoint.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"

#include "data_measure.h"
#include "fakebus.h"
#include "fakemeter.h"
#include "fillconnection.h"
#include "mainwindow_eventtimes.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kProbeMs = 5;
constexpr qint64 kPollMsecs = 5000;
constexpr int kFirstGatewayMeters = 247;

int g_seconds = 60;
int g_meters = 250;
QStringList g_names; // the meters' names, as the program names them
qint64 g_startMsecs = 0;
QElapsedTimer g_clock;             // from the application's start
EventTimes *g_events = nullptr;    // with MAINWINDOW_EVENT_TIMES=1

struct Gateway {
    std::vector<std::unique_ptr<FakeMeter>> meters;
    std::unique_ptr<FakeBus> bus; // goes before its meters
};

bool Serve(Gateway &gateway, int count)
{
    for (int a = 1; a <= count; ++a) {
        auto meter = std::make_unique<FakeMeter>();
        meter->SetAddress(static_cast<std::uint8_t>(a));
        meter->SetVoltage(220 + a % 20);
        meter->SetPower(500 + 10 * a);
        meter->SetTimeScale(1);
        gateway.meters.push_back(std::move(meter));
    }
    gateway.bus = std::make_unique<FakeBus>();
    for (auto &meter : gateway.meters)
        gateway.bus->Attach(*meter);
    return gateway.bus->ListenTcp(0, FakeMeterFraming::Rtu);
}

// cfg.conf with a network row per meter, opened at start.
bool WriteConfig(const std::vector<Gateway *> &gateways)
{
    QByteArray rows;
    int n = 0;
    for (Gateway *gateway : gateways) {
        for (std::size_t a = 1; a <= gateway->meters.size(); ++a) {
            ++n;
            rows += QStringLiteral("HOST_%1=127.0.0.1\nTCPPORT_%1=%2\nFRAMING_%1=rtu\nADDR_%1=%3\nALIAS_%1=m%1\n")
                        .arg(n)
                        .arg(gateway->bus->TcpPort())
                        .arg(a)
                        .toUtf8();
            MeterEndpoint endpoint;
            endpoint.kind = LineKind::RtuOverTcp;
            endpoint.device = QStringLiteral("127.0.0.1");
            endpoint.tcpPort = gateway->bus->TcpPort();
            endpoint.address = static_cast<int>(a);
            g_names << endpoint.MeterName();
        }
    }
    QDir().mkpath(GetDataDir());
    QFile file(GetDataDir() + QStringLiteral("/cfg.conf"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[Common]\nnetCount=%1\nopenAtStart=1\n[NET]\n").arg(n).toUtf8() + rows);
    return true;
}

// The last day of every meter's readings, one per 5 s, ending now.
bool FillDay()
{
    const QString path = GetDataDir() + QStringLiteral("/meter.db");
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open(QFile::encodeName(path)) != 0)
        return false;
    db->Close();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return FillThroughSecondConnection(path, [&](sqlite3 *sql) {
        Statement insert(sql, "INSERT INTO readings(metername, ts, voltage, current, power, energy) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
        bool ok = insert.Ok();
        for (const QString &name : qAsConst(g_names)) {
            for (qint64 t = now - kDayMsecs; ok && t < now - kPollMsecs; t += kPollMsecs)
                ok = insert.Rebind(name, t, 220.0 + (t / kPollMsecs) % 200 / 10.0, 1.0 + (t / kPollMsecs) % 977 / 100.0,
                                   200.0 + (t / kPollMsecs) % 2311 / 1.3, static_cast<qint64>(t / 3600000 * 150)) &&
                     insert.Run();
        }
        return ok;
    });
}

void Report(const std::vector<double> &late, const std::vector<qint64> &tickNs)
{
    const Stall stall = StallOf(late);
    const Spread spread = SpreadOf(late);
    std::printf("%d meters, %d s from the first painted window, 5 ms timer in the GUI thread\n\n", g_meters,
                g_seconds);
    std::printf("%-44s %8s %10s %10s %10s %8s %6s\n", "GUI thread, lateness of the 5 ms timer (ms)", "ticks",
                "median", "p95", "worst", "at", ">16ms");
    std::printf("%-44s %8zu %10.2f %10.2f %10.2f %6.1f s %6d\n", "start-up, meters opening, history loading",
                late.size(), spread.median, spread.p95, stall.worst, stall.at * kProbeMs / 1000.0, stall.over);
    QStringList stalls;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (late[i] > 16)
            stalls << QStringLiteral("%1 ms at %2 s").arg(late[i], 0, 'f', 1).arg(i * kProbeMs / 1000.0, 0, 'f', 2);
    }
    if (!stalls.isEmpty())
        std::printf("%-44s %s\n", "stalls beyond 16 ms", qPrintable(stalls.join(QStringLiteral(", "))));
    if (g_events) {
        for (std::size_t i = 0; i < late.size(); ++i) {
            if (late[i] <= 16 && i != stall.at)
                continue;
            std::printf("events in the tick late by %.1f ms:\n", late[i]);
            g_events->PrintWithin(tickNs[i], static_cast<qint64>((late[i] + kProbeMs) * 1e6));
        }
    }

    // Live readings: those after the window showed (the stored day ends before).
    std::vector<double> gaps;
    std::vector<double> firsts;
    int unread = 0;
    int missed = 0;
    for (const QString &name : qAsConst(g_names)) {
        QList<TimePoint> points;
        RealtimeDataMgr::GetInstance()->GetPoints(SeriesKey(name, Quantity::Voltage), g_startMsecs,
                                                  std::numeric_limits<qint64>::max(), false, points);
        if (points.isEmpty()) {
            ++unread;
            continue;
        }
        firsts.push_back(static_cast<double>(points.first().msecs - g_startMsecs));
        for (int p = 1; p < points.size(); ++p) {
            const double gap = static_cast<double>(points[p].msecs - points[p - 1].msecs);
            gaps.push_back(gap);
            missed += gap > kPollMsecs + 50 ? 1 : 0;
        }
    }
    const Spread first = SpreadOf(firsts);
    const Spread gap = SpreadOf(gaps);
    double low = std::numeric_limits<double>::max();
    double high = 0;
    for (double g : gaps) {
        low = std::min(low, g);
        high = std::max(high, g);
    }
    std::printf("\n%-44s %8s %10s %10s %10s\n", "readings (ms)", "count", "median", "p95", "max");
    std::printf("%-44s %8zu %10.0f %10.0f %10.0f\n", "first reading after the window showed", firsts.size(),
                first.median, first.p95, firsts.empty() ? 0.0 : *std::max_element(firsts.begin(), firsts.end()));
    std::printf("%-44s %8zu %10.0f %10.0f %10.0f   (min %.0f, %d beyond 5050 ms)\n",
                "intervals between a meter's readings", gaps.size(), gap.median, gap.p95, high,
                gaps.empty() ? 0.0 : low, missed);
    std::printf("%-44s %8d\n", "meters never read", unread);
}

class Probe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<MainWidget *>(watched) && !m_started) {
            m_started = true;
            // From the end of that first paint on: it is start-up's (bench_mainwindow_startup).
            QTimer::singleShot(0, this, [this] { Start(); });
        }
        return false;
    }

private:
    void Start()
    {
        g_startMsecs = QDateTime::currentMSecsSinceEpoch();
        m_last = g_clock.nsecsElapsed();
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(kProbeMs);
        connect(m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = g_clock.nsecsElapsed();
            m_late.push_back(std::max(0.0, (now - m_last) / 1e6 - kProbeMs));
            m_tickNs.push_back(now);
            m_last = now;
        });
        m_timer->start();
        QTimer::singleShot(g_seconds * 1000, this, [this] {
            m_timer->stop();
            Report(m_late, m_tickNs);
            QCoreApplication::exit(0);
        });
    }

    bool m_started = false;
    qint64 m_last = 0;
    QTimer *m_timer = nullptr;
    std::vector<double> m_late;
    std::vector<qint64> m_tickNs;
};

void InstallProbe()
{
    g_clock.start();
    qApp->installEventFilter(new Probe);
    if (EventTimes::Wanted() > 0) {
        g_events = new EventTimes(g_clock, EventTimes::Wanted());
        qApp->installEventFilter(g_events);
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

int main(int argc, char *argv[])
{
    g_seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    g_meters = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 250) : 250;
    TestDataDir dataDir;
    // Offscreen unless told otherwise: under Xvfb the window is maximised to a real screen's size.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    Gateway first;
    Gateway second;
    const int onFirst = std::min(g_meters, kFirstGatewayMeters);
    if (!Serve(first, onFirst) || (g_meters > onFirst && !Serve(second, g_meters - onFirst)))
        return 1;
    std::vector<Gateway *> gateways{&first};
    if (g_meters > onFirst)
        gateways.push_back(&second);
    QElapsedTimer filling;
    filling.start();
    if (!WriteConfig(gateways) || !FillDay())
        return 1;
    std::fprintf(stderr, "a day of %d meters' readings written in %.1f s\n", g_meters, filling.elapsed() / 1000.0);
    return RunMeterAssistant(argc, argv);
}
