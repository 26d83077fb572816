// Start-up time of the real entry to the first painted main window, in this
// process, from a fresh data folder (run it several times for a spread).
// With --history the folder first holds a year of six meters' readings, and
// the time until the last day of them is in the store is printed too.
#include "app/startup.h"
#include "base/datadir.h"
#include "data/realtimedatamgr.h"
#include "data_history.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstring>


namespace {

QElapsedTimer g_sinceEntry;
bool g_history = false;

bool HistoryLoaded()
{
    double value = 0;
    qint64 msecs = 0;
    for (int m = 0; m < kHistoryMeters; ++m) {
        if (!RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(HistoryMeter(m), Quantity::Voltage), value, msecs))
            return false;
    }
    return true;
}

void ExitWhenHistoryLoaded()
{
    if (!HistoryLoaded()) {
        QTimer::singleShot(5, qApp, ExitWhenHistoryLoaded);
        return;
    }
    std::printf("%-44s %12.1f ms\n", "entry to the last day loaded", g_sinceEntry.nsecsElapsed() / 1e6);
    QCoreApplication::exit(0);
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<MainWidget *>(watched) && !m_done) {
            m_done = true;
            std::printf("%-44s %12.1f ms\n", "entry to first painted main window", g_sinceEntry.nsecsElapsed() / 1e6);
            QMetaObject::invokeMethod(qApp, [] {
                if (g_history)
                    ExitWhenHistoryLoaded();
                else
                    QCoreApplication::exit(0);
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_done = false;
};

void WatchFirstPaint()
{
    qApp->installEventFilter(new FirstPaint);
}

bool PrepareHistory()
{
    const QString dataDir = GetDataDir();
    const QString path = dataDir + QStringLiteral("/meter.db");
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (!QDir().mkpath(dataDir) || db->Open(QFile::encodeName(path)) != 0)
        return false;
    const bool ok = FillHistory(path, QDateTime::currentMSecsSinceEpoch(), 365);
    db->Close();
    return ok;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchFirstPaint)

int main(int argc, char *argv[])
{
    TestDataDir dataDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_history = argc > 1 && std::strcmp(argv[1], "--history") == 0;
    if (g_history && !PrepareHistory())
        return 1;
    g_sinceEntry.start();
    return RunMeterAssistant(argc, argv);
}
