#include "support/pollingrun.h"

#include "serial/serialportmgr.h"

#include <QEventLoop>
#include <QTimer>

CycleEndCount::CycleEndCount()
{
    QObject::connect(SerialPortMgr::GetInstance(), &SerialPortMgr::PollingCycleFinished, &m_receiver,
                     [this] { ++m_count; }, Qt::QueuedConnection);
}

bool RunPollingCycle(int timeoutMs)
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QEventLoop loop;
    bool finished = false;
    QObject receiver;
    QObject::connect(
        mgr, &SerialPortMgr::PollingCycleFinished, &receiver,
        [&] {
            finished = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    mgr->PollNow();
    loop.exec();
    return finished;
}
