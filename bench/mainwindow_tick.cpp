// GUI thread time of one main window tick (OnTimer) with one fake meter:
// four blocking exchanges of 200 ms each, the store reads and the alarm
// check. Measured with the polling thread stopped and again while it polls
// the same meter (a tick then also waits for the cycle's exchanges).
#include "base/configmgr.h"
#include "base/datadir.h"
#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"

#include "data_measure.h"
#include "fakemeter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    TestDataDir dataDir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConfigMgr::GetInstance()->Load(GetDataDir());
    EnergyDbMgr::GetInstance()->Open((GetDataDir() + QStringLiteral("/meter.db")).toUtf8());

    FakeMeter meter;
    if (!meter.OpenPty())
        return 1;
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    ports->SetPollingEnabled(false);
    if (!ports->OpenPort(meter.PortPath(), QStringLiteral("Meter"), 9600))
        return 1;
    MainWidget window;
    window.show();
    QCoreApplication::processEvents();

    MeasureMicros("MainWidget::OnTimer, no polling", 10, [&](int) { window.OnTimer(); });
    ports->SetPollingEnabled(true);
    MeasureMicros("MainWidget::OnTimer, polling the meter", 20, [&](int) {
        window.OnTimer();
        QCoreApplication::processEvents();
    });
    meter.SetSilent(true);
    ports->SetPollingEnabled(false);
    MeasureMicros("MainWidget::OnTimer, silent meter", 5, [&](int) { window.OnTimer(); });
    return 0;
}
