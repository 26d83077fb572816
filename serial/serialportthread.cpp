#include "serial/serialportthread.h"

#ifdef __linux__
#include "serial/porteventdispatcher.h"
#endif

SerialPortThread::SerialPortThread()
{
#ifdef __linux__
    setEventDispatcher(new PortEventDispatcher);
#endif
}

void SerialPortThread::run()
{
    std::lock_guard<std::mutex> running(m_runMutex);
    exec();
}

void SerialPortThread::WaitFinished()
{
    wait();
    std::lock_guard<std::mutex> finished(m_runMutex);
}
