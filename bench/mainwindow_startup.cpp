// Start-up time of the real entry to the first painted main window, in this
// process, from a fresh data folder (run it several times for a spread).
#include "app/startup.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>


namespace {

QElapsedTimer g_sinceEntry;

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<MainWidget *>(watched) && !m_done) {
            m_done = true;
            std::printf("%-44s %12.1f ms\n", "entry to first painted main window", g_sinceEntry.nsecsElapsed() / 1e6);
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchFirstPaint)

int main(int argc, char *argv[])
{
    TestDataDir dataDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_sinceEntry.start();
    return RunMeterAssistant(argc, argv);
}
