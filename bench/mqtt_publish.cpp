// Publishing six fake meters to a local Mosquitto: the time from a reading
// leaving the polling thread to its state message reaching a subscriber (via
// the broker), median and worst, and the process CPU time per polling cycle
// with and without the publisher. Fake meters, broker client and subscriber
// run in this process; the broker is Debian's mosquitto on a loopback port.
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data_measure.h"
#include "fakemeter.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/payloads.h"
#include "mqtt/topics.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kMeters = 6;
constexpr int kCycles = 60;
constexpr int kReplyDelayMs = 5;
const QString kPrefix = QStringLiteral("meter");

using Clock = std::chrono::steady_clock;

// Reading leaves the polling thread -> message at the subscriber, by topic and time.
struct Latencies {
    std::mutex mutex;
    QHash<QString, Clock::time_point> sent;
    std::vector<double> millis;
    int received = 0;
};

QString Key(const QString &topic, const QString &time)
{
    return topic + QLatin1Char('|') + time;
}

void OnMessage(mosquitto *, void *data, const mosquitto_message *message)
{
    const Clock::time_point now = Clock::now();
    auto *latencies = static_cast<Latencies *>(data);
    const QString topic = QString::fromUtf8(message->topic);
    if (!topic.endsWith(QStringLiteral("/state")))
        return;
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const QString time = QJsonDocument::fromJson(payload).object().value(QStringLiteral("time")).toString();
    std::lock_guard<std::mutex> lock(latencies->mutex);
    const auto it = latencies->sent.constFind(Key(topic, time));
    if (it != latencies->sent.constEnd())
        latencies->millis.push_back(std::chrono::duration<double, std::milli>(now - it.value()).count());
    ++latencies->received;
}

double CpuPerCycle(std::vector<std::unique_ptr<FakeMeter>> &meters, int &energy)
{
    const double cpu0 = ProcessCpuMsecs();
    for (int c = 0; c < kCycles; ++c) {
        for (auto &meter : meters)
            meter->SetEnergy(energy);
        energy += 1;
        if (!RunPollingCycle(30000))
            return -1;
    }
    return (ProcessCpuMsecs() - cpu0) / kCycles;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    // Data folder, logger, meter.db, polling timer off: as the tests have them.
    MeterFixture fixture;
    if (!fixture.Start()) {
        std::fprintf(stderr, "cannot prepare the data folder\n");
        return 1;
    }
    MosquittoBroker broker(fixture.DataDir());
    if (!broker.Start()) {
        std::fprintf(stderr, "the broker did not start (apt-get install mosquitto)\n");
        return 1;
    }
    const quint16 port = broker.Port();

    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    std::vector<std::unique_ptr<FakeMeter>> meters;
    for (int i = 0; i < kMeters; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        if (!meter->OpenPty() || !mgr->OpenPort(meter->PortPath(), QStringLiteral("m%1").arg(i), 9600)) {
            std::fprintf(stderr, "cannot open a fake meter\n");
            return 1;
        }
        meter->SetReplyDelay(kReplyDelayMs);
        meters.push_back(std::move(meter));
    }
    int energy = 1000;
    if (!RunPollingCycle(30000)) // the day baselines
        return 1;
    const double cpuWithout = CpuPerCycle(meters, energy);

    Latencies latencies;
    mosquitto_lib_init();
    mosquitto *sub = mosquitto_new("bench-sub", true, &latencies);
    mosquitto_message_callback_set(sub, &OnMessage);
    mosquitto_connect(sub, "127.0.0.1", port, 30);
    mosquitto_subscribe(sub, nullptr, "meter/+/state", 1);
    mosquitto_loop_start(sub);

    MqttPublisherOptions options;
    options.server.enabled = true;
    options.server.host = QStringLiteral("127.0.0.1");
    options.server.port = port;
    options.server.prefix = kPrefix;
    options.clientId = QStringLiteral("bench-pub");
    MqttPublisher publisher(options);
    QObject::connect(
        mgr, &SerialPortMgr::MeterPolled, &app,
        [&latencies](const MeterReading &reading) {
            const QString key = Key(StateTopic(kPrefix, reading.meterName), IsoTimeWithOffset(reading.msecs));
            std::lock_guard<std::mutex> lock(latencies.mutex);
            latencies.sent.insert(key, Clock::now());
        },
        Qt::DirectConnection);
    if (!publisher.Start() || !QTest::qWaitFor([&] { return publisher.Status() == MqttStatus::Connected; }, 20000)) {
        std::fprintf(stderr, "the publisher did not connect\n");
        return 1;
    }
    // Discovery and availability go out with the first readings; one cycle first.
    if (!RunPollingCycle(30000))
        return 1;
    // A shortfall in these waits shows in the message count and the exit code below.
    static_cast<void>(QTest::qWaitFor([&] {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        return latencies.received >= kMeters;
    }, 30000));
    {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        latencies.millis.clear();
        latencies.received = 0;
    }
    const double cpuWith = CpuPerCycle(meters, energy);
    const int expected = kCycles * kMeters;
    static_cast<void>(QTest::qWaitFor([&] {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        return latencies.received >= expected;
    }, 30000));
    static_cast<void>(QTest::qWaitFor([&] { return publisher.QueuedCount() == 0; }, 30000));

    std::printf("%d meters, %d cycles back to back, replies after %d ms; meter.db in %s\n\n", kMeters, kCycles,
                kReplyDelayMs, qPrintable(fixture.DataDir()));
    std::vector<double> millis;
    {
        std::lock_guard<std::mutex> lock(latencies.mutex);
        millis = latencies.millis;
    }
    const Spread spread = SpreadOf(millis);
    const double worst = millis.empty() ? 0 : *std::max_element(millis.begin(), millis.end());
    std::printf("%-48s %6s %10s %10s %10s\n", "reading -> subscriber", "msgs", "median ms", "p95 ms", "worst ms");
    std::printf("%-48s %6zu %10.2f %10.2f %10.2f\n", "  state message through the broker", millis.size(),
                spread.median, spread.p95, worst);
    std::printf("\n%-48s %10.2f\n", "CPU of the process per cycle, no publisher (ms)", cpuWithout);
    std::printf("%-48s %10.2f\n", "CPU of the process per cycle, publishing (ms)", cpuWith);
    std::printf("%-48s %10.2f\n", "  difference (ms)", cpuWith - cpuWithout);

    publisher.Stop();
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    for (auto &meter : meters)
        mgr->ClosePort(meter->PortPath());
    return millis.size() >= static_cast<std::size_t>(expected) ? 0 : 1;
}
