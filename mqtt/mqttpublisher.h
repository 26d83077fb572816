#pragma once

#include "base/configmgr.h"
#include "data/readinghistory.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class PublisherWorker;

// Off: not publishing (disabled, stopped, or the settings are unusable);
// Connecting: on the way to the broker or waiting to try again; Connected;
// Refused: the broker turned the client away (wrong password, not allowed),
// shown until a later attempt gets in.
// The others say why the last attempt failed, while the next one is waited for:
// TlsHandshakeFailed: no TLS session came about (a broker without TLS, most often);
// TlsCertificateUntrusted: the broker's certificate is signed by no trusted CA
// (or is otherwise invalid); TlsHostMismatch: it is not made out to the host
// of the settings; TlsCaFileUnusable: the settings' CA file cannot be read as
// certificates; ClosedByBroker: the broker closed the connection before
// accepting it; ClosedWithoutTls: the same without TLS in the settings, as a
// broker that takes TLS only does.
enum class MqttStatus {
    Off,
    Connecting,
    Connected,
    Refused,
    TlsHandshakeFailed,
    TlsCertificateUntrusted,
    TlsHostMismatch,
    TlsCaFileUnusable,
    ClosedByBroker,
    ClosedWithoutTls,
};
Q_DECLARE_METATYPE(MqttStatus)

struct MqttPublisherOptions {
    ServerSetting server;
    QString clientId; // must not be empty
    QString password;
    // The queue of unacknowledged state messages keeps at most this much,
    // dropping the oldest first.
    qint64 maxQueueAgeMs = 7LL * 24 * 60 * 60 * 1000;
    qint64 maxQueueMessages = 100000;
    // Reconnects wait firstRetryMs, then twice as long each time, up to maxRetryMs.
    int firstRetryMs = 1000;
    int maxRetryMs = 60000;
    int keepAliveSeconds = 30;
    int connectTimeoutMs = 20000;
};

// The wait before the next reconnect after one of currentMs.
int NextRetryDelay(int currentMs, int maxMs);

// Publishes every meter's readings of each polling cycle to an MQTT broker,
// in a thread of its own: the polling thread only posts each reading to it,
// and nothing here waits for the broker in the caller's thread.
//
// Topics (prefix from the settings, id from MeterTopicId):
//   <prefix>/<id>/state         JSON of one reading (StatePayload), QoS 1, retained;
//                               sent for readings of a meter that answered
//   <prefix>/<id>/availability  "online" / "offline", retained, on change and on connect;
//                               "offline" once when the meter is closed, then no longer
//                               announced until it is opened and polled again
//   <prefix>/status             "online" on connect, "offline" as the last will and on stop
//   homeassistant/...           discovery configs (DiscoveryMessages) when enabled, sent
//                               again whenever homeassistant/status says "online"
// Every state message is first stored in meter.db (EnergyDbMgr's queue, which
// must be open), by the polling cycle in the transaction of the reading it
// tells of, and removed only when the broker acknowledges it, so readings
// made while the broker is away, or before a restart, are sent later in order.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    explicit MqttPublisher(const MqttPublisherOptions &options, QObject *parent = nullptr);
    // Stops as Stop() does.
    ~MqttPublisher() override;

    // Starts the thread, which connects and takes SerialPortMgr's readings.
    // False, status Off, when the settings cannot work (no host, bad port).
    bool Start();
    // Sends "offline", disconnects once the broker acknowledged it (2 s at
    // most) and ends the thread; waits up to waitMs for that, 0 not at all.
    // False if the thread is still busy: it then ends by itself.
    bool Stop(int waitMs = 5000);

    [[nodiscard]] MqttStatus Status() const { return m_state->status.load(); }
    // State messages waiting for the broker's acknowledgement.
    [[nodiscard]] qint64 QueuedCount() const { return m_state->queued.load(); }

    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

Q_SIGNALS:
    // In this object's thread, whenever the status or the queued count changes.
    void StatusChanged(MqttStatus status, qint64 queued);

public:
    struct SharedState {
        std::atomic<MqttStatus> status{MqttStatus::Off};
        std::atomic<qint64> queued{0};
    };

private:
    MqttPublisherOptions m_options;
    std::shared_ptr<SharedState> m_state;
    std::shared_ptr<const StateMessageMaker> m_maker; // while running
    QThread *m_thread = nullptr;
    PublisherWorker *m_worker = nullptr; // lives in m_thread
    bool m_running = false;
};
