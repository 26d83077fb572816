#include "serial/serialportthread.h"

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
