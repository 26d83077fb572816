// The HTTP API of the real headless service with 60 meters open (six fake
// gateways of ten meters each, on loopback): the latency of /api/meters,
// /metrics and one day's readings (median and p99 of sequential requests
// on one connection), then 200 requests per second for 60 s from four
// local client threads while the service polls, and the intervals between
// each meter's stored readings meanwhile (the goal: 5000 +- 50 ms); then
// 20 s of hostile clients (idle connections, slow headers, huge bodies)
// with the same check, and the time from SIGTERM to the service's end.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data_measure.h"
#include "fakebus.h"
#include "fakemeter.h"
#include "support/servicerun.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kGateways = 6;
constexpr int kMetersPerGateway = 10;
constexpr int kLoadSeconds = 60;
constexpr int kLoadThreads = 4;
constexpr int kRequestsPerSecond = 200;
constexpr int kHostileSeconds = 20;
constexpr int kIdleConnections = 1000;
constexpr int kSlowClients = 8;
constexpr int kHugeBodies = 4;

// Sequential GETs on one kept-alive connection: latencies in ms.
std::vector<double> Measure(int port, const std::string &target, int count, std::size_t &bytes)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(30, 0);
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        const httplib::Result result = client.Get(target.c_str());
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!result || result->status != 200) {
            std::fprintf(stderr, "GET %s failed\n", target.c_str());
            return {};
        }
        bytes = result->body.size();
        latencies.push_back(ms);
    }
    return latencies;
}

void Report(const char *what, const std::vector<double> &latencies, std::size_t bytes)
{
    std::printf("%-28s n=%zu  median %.2f ms  p99 %.2f ms  (%zu bytes)\n", what, latencies.size(),
                Percentile(latencies, 0.5), Percentile(latencies, 0.99), bytes);
}

QString MeterName(quint16 port, int address)
{
    return address == 2 ? QStringLiteral("127.0.0.1:%1").arg(port) : QStringLiteral("127.0.0.1:%1#%2").arg(port).arg(address);
}

// The intervals between the readings each meter stored in [start, end);
// the number outside 5000 +- 50 ms.
int ReportIntervals(const char *what, const QList<ServiceRun::NetMeter> &rows, qint64 start, qint64 end)
{
    std::vector<double> intervals;
    int outside = 0;
    double worst = 0;
    for (const ServiceRun::NetMeter &row : rows) {
        QList<ReadingRow> readings;
        EnergyDbMgr::GetInstance()->GetReadings(MeterName(row.port, row.address), start, end, readings);
        for (int i = 1; i < readings.size(); ++i) {
            const double gap = static_cast<double>(readings[i].msecs - readings[i - 1].msecs);
            intervals.push_back(gap);
            worst = std::max(worst, std::abs(gap - 5000));
            outside += std::abs(gap - 5000) > 50 ? 1 : 0;
        }
    }
    std::printf("reading intervals %s: n=%zu, min %.0f ms, median %.0f ms, max %.0f ms, worst |gap-5000| %.0f ms, "
                "%d outside 5000 +- 50 ms\n",
                what, intervals.size(), intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end()),
                Percentile(intervals, 0.5), intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()),
                worst, outside);
    return outside;
}

int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Past the backlog a connect or a send waits; the attackers give up instead.
    timeval timeout = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::unique_ptr<FakeMeter>> meters;
    std::vector<std::unique_ptr<FakeBus>> gateways;
    QList<ServiceRun::NetMeter> rows;
    for (int g = 0; g < kGateways; ++g) {
        auto bus = std::make_unique<FakeBus>();
        for (int a = 1; a <= kMetersPerGateway; ++a) {
            auto meter = std::make_unique<FakeMeter>();
            meter->SetAddress(static_cast<std::uint8_t>(a));
            meter->SetVoltage(220 + a);
            meter->SetPower(100.0 * a);
            bus->Attach(*meter);
            meters.push_back(std::move(meter));
        }
        if (!bus->ListenTcp(0, FakeMeterFraming::Rtu))
            return 1;
        for (int a = 1; a <= kMetersPerGateway; ++a)
            rows.append({bus->TcpPort(), QStringLiteral("G%1-%2").arg(g + 1).arg(a), a});
        gateways.push_back(std::move(bus));
    }

    ServiceRun service;
    // One day of readings of the first meter, as the service would have stored them.
    const QString first = MeterName(rows[0].port, rows[0].address);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        EnergyDbMgr *db = EnergyDbMgr::GetInstance();
        if (!QDir().mkpath(service.DataDir()) ||
            db->Open((service.DataDir() + QStringLiteral("/meter.db")).toUtf8()) != 0)
            return 1;
        CycleWrites writes;
        for (qint64 t = now - kDayMsecs; t < now - 60000; t += 5000) {
            ReadingRow row;
            row.msecs = t;
            row.voltage = 230.0;
            row.current = 1.5;
            row.power = 345.0;
            row.energy = static_cast<qint32>((t - now + kDayMsecs) / 10000);
            writes.AddReading(first, row);
        }
        if (!db->WriteCycle(writes))
            return 1;
        db->Close();
    }
    if (!service.WriteConfig(rows, "[Api]\nenabled=1\nport=0\n") || !service.Start())
        return 1;
    const QByteArray opened = QByteArray::number(rows.size()) + " of " + QByteArray::number(rows.size()) + " saved meters open";
    if (!service.WaitForLog("service: " + opened, 60000) || !service.WaitForLog("api: serving", 10000)) {
        std::fprintf(stderr, "the service did not open every meter:\n%s\n", service.LogText().constData());
        return 1;
    }
    const int port = service.ApiPort();
    QThread::sleep(12); // a few cycles, so every meter has a reading
    std::printf("%d meters open behind %d gateways\n", rows.size(), kGateways);

    const std::string id = QStringLiteral("127_0_0_1_%1_1").arg(rows[0].port).toStdString(); // address 1
    const std::string day = "/api/meters/" + id + "/readings?from=" +
                            QDateTime::fromMSecsSinceEpoch(now - kDayMsecs, Qt::UTC).toString(Qt::ISODate).toStdString() +
                            "&to=" + QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate).toStdString();
    std::size_t bytes = 0;
    std::vector<double> l = Measure(port, "/api/meters", 500, bytes);
    Report("/api/meters", l, bytes);
    l = Measure(port, "/metrics", 500, bytes);
    Report("/metrics", l, bytes);
    l = Measure(port, day, 50, bytes);
    Report("one day's readings (17,268)", l, bytes);

    // The load: each thread paces its share, bounded in count and time.
    const qint64 loadStart = QDateTime::currentMSecsSinceEpoch();
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> latencies(kLoadThreads);
    std::vector<std::thread> clients;
    const std::vector<std::string> targets = {"/api/meters", "/metrics", "/api/health", "/api/meters/" + id};
    for (int t = 0; t < kLoadThreads; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(10, 0);
            const auto period = std::chrono::microseconds(1000000 * kLoadThreads / kRequestsPerSecond);
            auto next = std::chrono::steady_clock::now();
            const int count = kRequestsPerSecond / kLoadThreads * kLoadSeconds;
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(next);
                next += period;
                QElapsedTimer timer;
                timer.start();
                const httplib::Result result = client.Get(targets[static_cast<std::size_t>(t)].c_str());
                latencies[static_cast<std::size_t>(t)].push_back(timer.nsecsElapsed() / 1e6);
                if (!result || result->status != 200)
                    ++failed;
                ++done;
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    const qint64 loadEnd = QDateTime::currentMSecsSinceEpoch();
    std::vector<double> all;
    for (const auto &part : latencies)
        all.insert(all.end(), part.begin(), part.end());
    std::printf("load: %d requests in %.1f s (%.0f/s), %d failed; latency median %.2f ms, p99 %.2f ms\n", done.load(),
                (loadEnd - loadStart) / 1000.0, done.load() * 1000.0 / (loadEnd - loadStart), failed.load(),
                Percentile(all, 0.5), Percentile(all, 0.99));

    // Hostile clients for 20 s: a thousand idle connections, slow headers,
    // huge bodies; a polite client meanwhile asks /api/health ten times a second.
    const qint64 hostileStart = QDateTime::currentMSecsSinceEpoch();
    std::atomic<bool> hostile{true};
    std::vector<std::thread> attackers;
    std::vector<int> idle;
    // Begun all at once, without waiting: past the backlog they stay half open.
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0) {
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            idle.push_back(fd);
        }
    }
    for (int t = 0; t < kSlowClients; ++t) {
        attackers.emplace_back([&] {
            while (hostile) {
                const int fd = ConnectLoopback(port);
                if (fd < 0)
                    continue;
                const char request[] = "GET /api/meters HTTP/1.1\r\nHost: x\r\nX-Slow: ";
                for (const char c : request) {
                    if (!hostile || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
                ::close(fd);
            }
        });
    }
    for (int t = 0; t < kHugeBodies; ++t) {
        attackers.emplace_back([&] {
            const std::string chunk(64 * 1024, 'x');
            while (hostile) {
                const int fd = ConnectLoopback(port);
                if (fd < 0)
                    continue;
                const std::string head = "POST /api/meters HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n";
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                while (hostile && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                }
                ::close(fd);
            }
        });
    }
    std::vector<double> polite;
    int politeFailed = 0;
    {
        httplib::Client client("127.0.0.1", port);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(3, 0);
        client.set_connection_timeout(3, 0);
        QElapsedTimer phase;
        phase.start();
        while (phase.elapsed() < kHostileSeconds * 1000) {
            QElapsedTimer timer;
            timer.start();
            const httplib::Result result = client.Get("/api/health");
            polite.push_back(timer.nsecsElapsed() / 1e6);
            politeFailed += result && result->status == 200 ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    hostile = false;
    for (std::thread &attacker : attackers)
        attacker.join();
    for (const int fd : idle)
        ::close(fd);
    const qint64 hostileEnd = QDateTime::currentMSecsSinceEpoch();
    std::printf("hostile %d s: %zu idle connections, %d slow-header and %d huge-body clients; /api/health of a polite "
                "client: median %.1f ms, p99 %.1f ms, max %.1f ms, %d of %zu failed\n",
                kHostileSeconds, idle.size(), kSlowClients, kHugeBodies, Percentile(polite, 0.5),
                Percentile(polite, 0.99), polite.empty() ? 0 : *std::max_element(polite.begin(), polite.end()),
                politeFailed, polite.size());

    int exitCode = -1;
    QElapsedTimer stop;
    stop.start();
    if (!service.Terminate(20000, exitCode))
        return 1;
    std::printf("SIGTERM to exit: %lld ms, exit code %d\n", stop.elapsed(), exitCode);

    // The intervals between the readings each meter stored while the load ran.
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open((service.DataDir() + QStringLiteral("/meter.db")).toUtf8()) != 0)
        return 1;
    const int outside = ReportIntervals("under 200 requests/s", rows, loadStart, loadEnd) +
                        ReportIntervals("under hostile clients", rows, hostileStart, hostileEnd);
    db->Close();
    return outside == 0 && failed.load() == 0 ? 0 : 2;
}
