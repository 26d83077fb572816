#include "serial/serialportoperator.h"

#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/seriallink.h"
#include "serial/serialportthread.h"

#include <chrono>
#include <future>

namespace {

// The longest a blocking exchange can take: waiting out a late reply, the
// sync read and the exchange itself, each at the longest timeout, with room.
constexpr int kBlockingBoundMs = 4 * SerialLink::kMaxReplyTimeoutMs + 1000;

} // namespace

SerialPortOperator::SerialPortOperator(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QSerialPort::SerialPortError>();
    m_thread = new SerialPortThread();
    m_link = new SerialLink();
    m_link->moveToThread(m_thread);
    m_thread->start();
}

SerialPortOperator::~SerialPortOperator()
{
    // The link closes in its own thread, failing what is queued; then nothing
    // runs there any more and it can go from here.
    SerialLink *link = m_link;
    SerialPortThread *thread = m_thread;
    InPortThread([link, thread] {
        link->Close();
        thread->quit();
    });
    m_thread->WaitFinished();
    delete m_link;
    delete m_thread;
}

void SerialPortOperator::InPortThread(std::function<void()> f)
{
    m_link->Post(std::move(f));
}

void SerialPortOperator::OpenAsync(const MeterEndpoint &endpoint, const QString &alias, QObject *context,
                                   OpenCallback done)
{
    {
        std::lock_guard<std::mutex> lock(m_namesMutex);
        m_portName = endpoint.LineName();
        m_alias = alias;
    }
    const Courier courier = CourierTo(context);
    SerialLink *link = m_link;
    InPortThread([link, endpoint, courier, done] {
        link->Open(endpoint, [courier, done](bool opened, const QString &error) {
            courier([done, opened, error] {
                if (done)
                    done(opened, error);
            });
        });
    });
}

void SerialPortOperator::Close()
{
    SerialLink *link = m_link;
    InPortThread([link] { link->Close(); });
}

void SerialPortOperator::SubmitJob(std::vector<QueuedRequest> requests, bool stopAfterSilence, QObject *context,
                                   JobCallback done)
{
    auto job = std::make_shared<ExchangeJob>();
    job->requests = std::move(requests);
    job->stopAfterSilence = stopAfterSilence;
    const Courier courier = CourierTo(context);
    job->done = [courier, done](std::vector<ExchangeResult> results) {
        auto parcel = std::make_shared<std::vector<ExchangeResult>>(std::move(results));
        courier([done, parcel] {
            if (done)
                done(std::move(*parcel));
        });
    };
    SerialLink *link = m_link;
    InPortThread([link, job] { link->Enqueue(job); });
}

void SerialPortOperator::Submit(const Request &request, QObject *context, ResultCallback done, int address)
{
    SubmitJob({QueueRequest(request, address)}, false, context, [done](std::vector<ExchangeResult> results) {
        if (done)
            done(results.empty() ? ExchangeResult() : std::move(results.front()));
    });
}

bool SerialPortOperator::Open(const QString &portName, const QString &alias, int baudRate)
{
    return Open(SerialEndpoint(portName, baudRate), alias);
}

bool SerialPortOperator::Open(const MeterEndpoint &endpoint, const QString &alias)
{
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> opened = promise->get_future();
    OpenAsync(endpoint, alias, nullptr, [promise](bool ok, const QString &) { promise->set_value(ok); });
    return opened.wait_for(std::chrono::milliseconds(kOpenTimeoutMs)) == std::future_status::ready && opened.get();
}

ExchangeResult SerialPortOperator::ExchangeNow(const Request &request, int address)
{
    auto promise = std::make_shared<std::promise<ExchangeResult>>();
    std::future<ExchangeResult> result = promise->get_future();
    Submit(
        request, nullptr, [promise](ExchangeResult r) { promise->set_value(std::move(r)); }, address);
    if (result.wait_for(std::chrono::milliseconds(kBlockingBoundMs)) != std::future_status::ready)
        return ExchangeResult();
    return result.get();
}

QString SerialPortOperator::GetPortName() const
{
    std::lock_guard<std::mutex> lock(m_namesMutex);
    return m_portName;
}

QString SerialPortOperator::GetAlias() const
{
    std::lock_guard<std::mutex> lock(m_namesMutex);
    return m_alias;
}

bool SerialPortOperator::IsOpen() const
{
    return m_link->IsOpen();
}

int SerialPortOperator::ReplyTimeoutMs() const
{
    return m_link->ReplyTimeoutMs();
}

LineStatus SerialPortOperator::Status() const
{
    return m_link->Status();
}

ExchangeCounters SerialPortOperator::Counters(int address) const
{
    return m_link->Counters(address);
}
