#include "api/apiserver.h"

#include "api/apiroutes.h"
#include "api/latestreadings.h"
#include "base/logger.h"
#include "serial/serialportmgr.h"

#include <httplib.h>

#include <QDateTime>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kAnsweringThreads = 4;
// Accepted connections waiting for an answering thread.
constexpr std::size_t kMostWaiting = 32;
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kWriteTimeoutSeconds = 2;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 100;
// Every request is a GET; a body is refused past this.
constexpr std::size_t kMostPayloadBytes = 16 * 1024;
constexpr auto kStopWait = std::chrono::milliseconds(500);

void Log(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

// A fixed set of answering threads and a bounded queue: past kMostWaiting
// the accepting thread waits for room instead of queuing without end.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue()
    {
        for (int i = 0; i < kAnsweringThreads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_jobs.size() < kMostWaiting || m_shutdown; });
        // Dropped once stopping: the process is ending, and so is the socket.
        if (m_shutdown)
            return;
        m_jobs.push_back(std::move(fn));
        m_work.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
            m_jobs.clear();
        }
        m_work.notify_all();
        m_room.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Lets a waiting enqueue go before the accepting thread is asked to end.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_room.notify_all();
    }

private:
    void Work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_shutdown)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs;
    bool m_shutdown = false;
    std::vector<std::thread> m_threads;
};

QString FromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

// What the threads share: the server, the token, the last readings and a
// gate that Stop closes before the data goes away.
class ApiServerCore {
public:
    httplib::Server server;
    QByteArray token;
    LatestReadings latest;
    std::atomic<BoundedTaskQueue *> queue{nullptr}; // owned by the server while it listens
    std::thread listener;
    std::promise<void> listenerEnded;

    // False once stopping; else counts the caller in until Leave.
    bool Enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            return false;
        ++inside;
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--inside == 0)
            left.notify_all();
    }
    void Close()
    {
        std::unique_lock<std::mutex> lock(mutex);
        open = false;
        left.wait(lock, [this] { return inside == 0; });
    }

    void Answer(const httplib::Request &request, httplib::Response &response)
    {
        if (!token.isEmpty() && !Authorized(request)) {
            Reply(response, ErrorReply(401, QStringLiteral("a valid bearer token is needed")));
            response.set_header("WWW-Authenticate", "Bearer");
            return;
        }
        if (!Enter()) {
            Reply(response, ErrorReply(503, QStringLiteral("stopping")));
            return;
        }
        ApiRequest api;
        api.method = FromStd(request.method);
        api.path = FromStd(request.path);
        for (const auto &param : request.params) {
            const QString name = FromStd(param.first);
            if (!api.query.contains(name))
                api.query.insert(name, FromStd(param.second));
        }
        api.nowMsecs = QDateTime::currentMSecsSinceEpoch();
        ApiReply reply;
        try {
            reply = RouteApiRequest(api, latest);
        } catch (...) {
            reply = ErrorReply(500, QStringLiteral("internal error"));
        }
        Leave();
        Reply(response, reply);
    }

private:
    bool Authorized(const httplib::Request &request) const
    {
        const std::string header = request.get_header_value("Authorization");
        static const std::string scheme = "bearer ";
        if (header.size() < scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
                return false;
        }
        const QByteArray given = QByteArray::fromStdString(header.substr(scheme.size())).trimmed();
        return SameSecret(given, token);
    }

    static void Reply(httplib::Response &response, const ApiReply &reply)
    {
        response.status = reply.status;
        response.set_content(reply.body.constData(), static_cast<std::size_t>(reply.body.size()),
                             reply.contentType.constData());
    }

    std::mutex mutex;
    std::condition_variable left;
    bool open = true;
    int inside = 0;
};

ApiServer::ApiServer() = default;

ApiServer::~ApiServer()
{
    Stop();
}

ApiServer::Outcome ApiServer::Start(const ApiSetting &setting, QString &detail)
{
    Stop();
    const QString address = QStringLiteral("%1:%2").arg(setting.bind).arg(setting.port);
    detail = address;
    if (!setting.enabled)
        return Outcome::Off;
    if (!IsLoopbackBind(setting.bind) && setting.token.isEmpty()) {
        Log(QStringLiteral("api: not started: %1 is not a loopback address and no token is set").arg(setting.bind));
        return Outcome::NeedsToken;
    }
    auto core = std::make_shared<ApiServerCore>();
    core->token = setting.token.toUtf8();
    httplib::Server &server = core->server;
    ApiServerCore *raw = core.get();
    server.new_task_queue = [raw] {
        auto *queue = new BoundedTaskQueue;
        raw->queue = queue;
        return queue;
    };
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kWriteTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_payload_max_length(kMostPayloadBytes);
    // Headers and body go in separate writes: without it each answer waits
    // for the client's delayed acknowledgement (some 40 ms).
    server.set_tcp_nodelay(true);
    // Every method and path goes through one router, which answers them all.
    server.set_pre_routing_handler([raw](const httplib::Request &request, httplib::Response &response) {
        raw->Answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (!response.body.empty())
            return;
        const ApiReply reply = ErrorReply(response.status, QStringLiteral("bad request"));
        response.set_content(reply.body.constData(), static_cast<std::size_t>(reply.body.size()),
                             reply.contentType.constData());
    });
    const std::string host = setting.bind.toStdString();
    int port = setting.port;
    bool bound = false;
    if (port == 0) {
        port = server.bind_to_any_port(host);
        bound = port > 0;
    } else if (port > 0 && port <= 65535) {
        bound = server.bind_to_port(host, port);
    }
    if (!bound) {
        Log(QStringLiteral("api: cannot listen on %1").arg(address));
        return Outcome::CannotListen;
    }
    m_port = port;
    detail = QStringLiteral("%1:%2").arg(setting.bind).arg(port);
    // The polling thread hands every reading over; the core outlives a call under way.
    std::weak_ptr<ApiServerCore> weak = core;
    m_readings = QObject::connect(SerialPortMgr::GetInstance(), &SerialPortMgr::MeterPolled,
                                  SerialPortMgr::GetInstance(),
                                  [weak](const MeterReading &reading) {
                                      if (const std::shared_ptr<ApiServerCore> alive = weak.lock())
                                          alive->latest.Put(reading);
                                  },
                                  Qt::DirectConnection);
    core->listener = std::thread([raw] {
        raw->server.listen_after_bind();
        raw->listenerEnded.set_value();
    });
    m_core = core;
    Log(QStringLiteral("api: serving http://%1/ %2").arg(detail, setting.token.isEmpty() ? QStringLiteral("without a token")
                                                                                          : QStringLiteral("with a token")));
    return Outcome::Serving;
}

void ApiServer::Stop()
{
    if (!m_core)
        return;
    QObject::disconnect(m_readings);
    std::shared_ptr<ApiServerCore> core = std::move(m_core);
    core->Close();
    if (BoundedTaskQueue *queue = core->queue.load())
        queue->Release();
    core->server.stop();
    std::future<void> ended = core->listenerEnded.get_future();
    if (ended.wait_for(kStopWait) == std::future_status::ready) {
        core->listener.join();
        Log(QStringLiteral("api: stopped"));
        return;
    }
    // A client still holds an answering thread; the gate keeps it off the data.
    // Its threads still use the core, so it is never freed.
    core->listener.detach();
    new std::shared_ptr<ApiServerCore>(core);
    Log(QStringLiteral("api: stopped; a client's connection is left to end with the process"));
}
