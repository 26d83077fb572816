// The overview and the alarm log at scale. The overview: 6 and 60 fake
// meters on pseudo-terminals, polled by real cycles, the main window showing
// its overview tab; the GUI-thread time of each cycle's end (the model's
// refresh and the table's repaint). The alarm log: 100,000 rows in meter.db,
// the window's query of the newest 200 (all, one meter, open only).
// Usage: bench_ui_overview [cycles, default 20]
#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/alarmlog.h"
#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"

#include "data_measure.h"
#include "fakemeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct CycleEndTimes {
    double handler = 0; // the window's cycle-end slot: panel, list, alarms, the overview's model
    double paint = 0;   // the overview table painted whole
};

// Runs one polling cycle and times the GUI thread's work for its end, ms.
CycleEndTimes CycleEnd(MainWidget &window, QTableView *view)
{
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QEventLoop loop;
    const QMetaObject::Connection done =
        QObject::connect(ports, &SerialPortMgr::PollingCycleFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    ports->PollNow();
    loop.exec();
    QObject::disconnect(done);
    QElapsedTimer timer;
    timer.start();
    window.OnPollingCycleFinished();
    CycleEndTimes times;
    times.handler = timer.nsecsElapsed() / 1e6;
    view->viewport()->repaint();
    times.paint = timer.nsecsElapsed() / 1e6 - times.handler;
    return times;
}

void Overview(int meterCount, int cycles)
{
    std::vector<std::unique_ptr<FakeMeter>> meters;
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    for (int i = 0; i < meterCount; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        meter->SetReplyDelay(2);
        if (!meter->OpenPty() || !ports->OpenPort(meter->PortPath(), QStringLiteral("M%1").arg(i + 1), 9600)) {
            std::fprintf(stderr, "could not open meter %d\n", i);
            std::exit(1);
        }
        meters.push_back(std::move(meter));
    }
    MainWidget window;
    window.resize(1600, 900);
    window.show();
    window.OnSerialPortChange();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("viewTabs"));
    auto *view = window.findChild<QTableView *>(QStringLiteral("overviewTable"));
    tabs->setCurrentIndex(1);
    Run(200);
    std::vector<double> handler, paint;
    for (int i = 0; i < cycles; ++i) {
        const CycleEndTimes times = CycleEnd(window, view);
        handler.push_back(times.handler);
        paint.push_back(times.paint);
    }
    const Spread h = SpreadOf(handler), p = SpreadOf(paint);
    std::printf("overview, %2d meters (%d rows, %zu cycles): cycle-end slot median %.2f ms p95 %.2f ms worst %.2f ms;"
                " whole table painted median %.2f ms p95 %.2f ms\n",
                meterCount, view->model()->rowCount(), handler.size(), h.median, h.p95,
                *std::max_element(handler.begin(), handler.end()), p.median, p.p95);
    for (const auto &meter : meters)
        ports->ClosePort(meter->PortPath());
}

// 100,000 alarms of 60 meters, a tenth of them still open, through a second connection in one transaction.
bool FillAlarms(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO alarmlog(meter, kind, raised, value, acknowledged, cleared) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, ?6);",
                       -1, &insert, nullptr);
    const qint64 start = 1'700'000'000'000;
    for (int i = 0; i < 100000; ++i) {
        const QByteArray meter = QStringLiteral("/dev/ttyUSB0#%1").arg(i % 60 + 1).toUtf8();
        const qint64 raised = start + qint64(i) * 60'000;
        sqlite3_bind_text(insert, 1, meter.constData(), meter.size(), SQLITE_TRANSIENT);
        const QByteArray kind = AlarmKindKey(i % kAlarmKindCount).toUtf8();
        sqlite3_bind_text(insert, 2, kind.constData(), kind.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, raised);
        sqlite3_bind_double(insert, 4, 250.0 + i % 10);
        sqlite3_bind_int64(insert, 5, raised + 5000);
        if (i % 10 == 0)
            sqlite3_bind_null(insert, 6);
        else
            sqlite3_bind_int64(insert, 6, raised + 30'000);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void AlarmLogQueries(const QString &path)
{
    if (!FillAlarms(path)) {
        std::fprintf(stderr, "could not fill the alarm log\n");
        std::exit(1);
    }
    QList<AlarmRecord> records;
    AlarmFilter all;
    MeasureMicros("alarm log, 100,000 rows: newest 200", 200,
                  [&](int) { EnergyDbMgr::GetInstance()->GetAlarmRecords(all, records); });
    AlarmFilter meter;
    meter.meter = QStringLiteral("/dev/ttyUSB0#7");
    MeasureMicros("alarm log, 100,000 rows: one meter's newest 200", 200,
                  [&](int) { EnergyDbMgr::GetInstance()->GetAlarmRecords(meter, records); });
    AlarmFilter open;
    open.openOnly = true;
    MeasureMicros("alarm log, 100,000 rows: open only, newest 200", 200,
                  [&](int) { EnergyDbMgr::GetInstance()->GetAlarmRecords(open, records); });
    MeasureMicros("alarm log, 100,000 rows: a meter's open alarms", 200, [&](int) {
        EnergyDbMgr::GetInstance()->GetOpenAlarms(QStringLiteral("/dev/ttyUSB0#7"), records);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 20;
    TestDataDir dataDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QApplication app(argc, argv);
    InitLogger(GetDataDir());
    ConfigMgr::GetInstance()->Load(GetDataDir());
    const QString dbPath = GetDataDir() + QStringLiteral("/meter.db");
    EnergyDbMgr::GetInstance()->Open(dbPath.toUtf8());
    SerialPortMgr::GetInstance()->SetPollingEnabled(false);
    Overview(6, cycles);
    Overview(60, cycles);
    AlarmLogQueries(dbPath);
    return 0;
}
