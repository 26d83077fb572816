#include "mqtt/mqttpublisher.h"

#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/meterreading.h"
#include "data/readinghistory.h"
#include "mqtt/payloads.h"
#include "mqtt/topics.h"
#include "serial/serialportmgr.h"

#include <mosquitto.h>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// State messages handed to one connection before their acknowledgements;
// libmosquitto's own default, so none waits inside the library.
constexpr int kWindow = 20;
constexpr int kMiscIntervalMs = 1000;
constexpr int kDrainMs = 2000;
const char kOnline[] = "online";
const char kOffline[] = "offline";

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void Log(const QString &text)
{
    LogInfo(text.toUtf8().constData());
}

// Why an attempt that got no CONNACK failed, from libmosquitto's result and
// the errors it logged on the way: its own and OpenSSL's reasons.
MqttStatus FailureOf(int rc, bool tls, const QStringList &errors)
{
    const auto said = [&errors](const char *text) {
        return std::any_of(errors.cbegin(), errors.cend(),
                           [text](const QString &error) { return error.contains(QLatin1String(text), Qt::CaseInsensitive); });
    };
    if (rc == MOSQ_ERR_TLS) {
        if (said("host name verification failed"))
            return MqttStatus::TlsHostMismatch;
        if (said("certificate verify failed"))
            return MqttStatus::TlsCertificateUntrusted;
        if (said("unable to load CA certificates"))
            return MqttStatus::TlsCaFileUnusable;
        return MqttStatus::TlsHandshakeFailed;
    }
    // The connection was made, and the broker ended it before any CONNACK.
    if (rc == MOSQ_ERR_CONN_LOST)
        return tls ? MqttStatus::ClosedByBroker : MqttStatus::ClosedWithoutTls;
    return MqttStatus::Connecting;
}

// The failure as the log names it.
QString FailureText(MqttStatus failure)
{
    switch (failure) {
    case MqttStatus::TlsHandshakeFailed: return QStringLiteral("TLS handshake failed (does the broker use TLS?)");
    case MqttStatus::TlsCertificateUntrusted: return QStringLiteral("TLS: the broker's certificate is not trusted");
    case MqttStatus::TlsHostMismatch: return QStringLiteral("TLS: the broker's certificate is not made out to this host");
    case MqttStatus::TlsCaFileUnusable: return QStringLiteral("TLS: the CA file cannot be used");
    case MqttStatus::ClosedByBroker: return QStringLiteral("the broker closed the connection");
    case MqttStatus::ClosedWithoutTls: return QStringLiteral("the broker closed the connection (does it require TLS?)");
    default: return QString();
    }
}

} // namespace

int NextRetryDelay(int currentMs, int maxMs)
{
    return currentMs >= maxMs / 2 ? maxMs : currentMs * 2;
}

// Owns the libmosquitto client and the queue; every member is used in the
// publisher's thread only. The client's socket is watched by this thread's
// event loop, so libmosquitto needs no thread of its own and its callbacks
// run here, inside the loop calls below.
class PublisherWorker : public QObject {
    Q_OBJECT
public:
    PublisherWorker(const MqttPublisherOptions &options, std::shared_ptr<MqttPublisher::SharedState> state,
                    std::shared_ptr<const StateMessageMaker> maker)
        : m_options(options), m_state(std::move(state)), m_maker(std::move(maker)), m_retry(new QTimer(this)),
          m_connectTimeout(new QTimer(this)),
          m_misc(new QTimer(this)), m_retryMs(options.firstRetryMs)
    {
        m_retry->setSingleShot(true);
        m_connectTimeout->setSingleShot(true);
        connect(m_retry, &QTimer::timeout, this, &PublisherWorker::Connect);
        connect(m_connectTimeout, &QTimer::timeout, this, [this] { ConnectionLost(MOSQ_ERR_TIMEOUT); });
        connect(m_misc, &QTimer::timeout, this, [this] { AfterLoop(m_mosq ? mosquitto_loop_misc(m_mosq) : 0); });
    }
    ~PublisherWorker() override { DropClient(); }

    PublisherWorker(const PublisherWorker &) = delete;
    PublisherWorker &operator=(const PublisherWorker &) = delete;

public Q_SLOTS:
    void Begin()
    {
        OpenQueue();
        Report(MqttStatus::Connecting);
        Connect();
    }

    void OnReading(const MeterReading &reading)
    {
        if (m_stopping)
            return;
        // A reading still on its way when its meter was closed would announce it again.
        if (!SerialPortMgr::GetInstance()->HasPort(reading.meterName))
            return;
        auto it = m_meters.find(reading.meterName);
        const bool fresh = it == m_meters.end();
        if (fresh) {
            it = m_meters.insert(reading.meterName, Meter());
            m_closed.remove(reading.meterName);
        }
        Meter &meter = it.value();
        if (fresh || meter.alias != reading.alias) {
            meter.alias = reading.alias;
            meter.discoverySent = false;
        }
        if (fresh || meter.online != reading.online) {
            meter.online = reading.online;
            PublishAvailability(reading.meterName, meter.online);
        }
        if (!meter.discoverySent)
            PublishDiscovery(reading.meterName, meter);
        // The state itself was queued by the polling cycle, with the reading.
        AfterWork();
    }

    // A cycle's readings and their messages are committed: the queue grew.
    void OnCycleWritten()
    {
        if (!m_queueOpen) {
            OpenQueue();
            AfterWork();
            return;
        }
        FlushAcks();
        qint64 count = 0;
        if (EnergyDbMgr::GetInstance()->CountMqtt(count))
            m_queued = count;
        Trim();
        Report(m_state->status.load());
        AfterWork();
    }

    // A meter closed in the program says "offline" once and is no longer
    // announced on connect; its retained discovery config stays (a known meter
    // that is not there). Opened again, its next reading brings it back.
    void OnMetersChanged()
    {
        if (m_stopping)
            return;
        const SerialPortMgr *mgr = SerialPortMgr::GetInstance();
        for (auto it = m_meters.begin(); it != m_meters.end();) {
            if (mgr->HasPort(it.key())) {
                ++it;
                continue;
            }
            m_closed.insert(it.key());
            it = m_meters.erase(it);
        }
        SayClosedOffline();
        AfterWork();
    }

    // Says "offline", disconnects once the broker has acknowledged that, and
    // ends the thread then, or after kDrainMs. (Closing with acknowledgements
    // unread resets the connection, and the broker drops the last messages.)
    void Shutdown()
    {
        m_stopping = true;
        m_retry->stop();
        if (!m_mosq || !m_connected) {
            Finish();
            return;
        }
        FlushAcks();
        const auto sayOffline = [this](const QString &topic) {
            int mid = 0;
            if (Send(topic, kOffline, &mid) == MOSQ_ERR_SUCCESS)
                m_closing.insert(mid);
        };
        for (auto it = m_meters.cbegin(); it != m_meters.cend(); ++it)
            sayOffline(AvailabilityTopic(m_options.server.prefix, it.key()));
        sayOffline(StatusTopic(m_options.server.prefix));
        QTimer::singleShot(kDrainMs, this, &PublisherWorker::Finish);
        AfterWork();
    }

Q_SIGNALS:
    void Reported(MqttStatus status, qint64 queued);

private:
    struct Meter {
        QString alias;
        bool online = false;
        bool discoverySent = false;
    };

    static void OnConnectCallback(mosquitto *, void *self, int rc) { static_cast<PublisherWorker *>(self)->OnConnack(rc); }
    static void OnPublishCallback(mosquitto *, void *self, int mid) { static_cast<PublisherWorker *>(self)->OnPuback(mid); }
    static void OnMessageCallback(mosquitto *, void *self, const mosquitto_message *message)
    {
        static_cast<PublisherWorker *>(self)->OnMessage(message);
    }
    // Set only while connecting: the library's errors tell a TLS failure's reason.
    static void OnLogCallback(mosquitto *, void *self, int level, const char *text)
    {
        if (level == MOSQ_LOG_ERR && text)
            static_cast<PublisherWorker *>(self)->m_libraryErrors << QString::fromUtf8(text);
    }

    [[nodiscard]] QString Address() const
    {
        return QStringLiteral("%1:%2").arg(m_options.server.host).arg(m_options.server.port);
    }

    void Connect()
    {
        if (m_stopping || m_mosq)
            return;
        const ServerSetting &server = m_options.server;
        m_libraryErrors.clear();
        m_attemptRefused = false;
        m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
        if (!m_mosq) {
            LogError("mqtt: cannot make a client");
            ScheduleRetry();
            return;
        }
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m_mosq, &PublisherWorker::OnConnectCallback);
        mosquitto_publish_callback_set(m_mosq, &PublisherWorker::OnPublishCallback);
        mosquitto_message_callback_set(m_mosq, &PublisherWorker::OnMessageCallback);
        mosquitto_log_callback_set(m_mosq, &PublisherWorker::OnLogCallback);
        if (!server.user.isEmpty()) {
            const QByteArray password = m_options.password.toUtf8();
            mosquitto_username_pw_set(m_mosq, server.user.toUtf8().constData(),
                                      m_options.password.isEmpty() ? nullptr : password.constData());
        }
        const QByteArray will = StatusTopic(server.prefix).toUtf8();
        mosquitto_will_set(m_mosq, will.constData(), static_cast<int>(sizeof kOffline - 1), kOffline, 1, true);
        if (server.tls) {
            int rc = MOSQ_ERR_SUCCESS;
            if (server.caFile.isEmpty())
                rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            else
                rc = mosquitto_tls_set(m_mosq, QFile::encodeName(server.caFile).constData(), nullptr, nullptr, nullptr,
                                       nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                // libmosquitto only checks here that the CA file opens.
                m_libraryErrors << QStringLiteral("\"%1\": %2").arg(server.caFile, ErrorText(rc));
                Failed(server.caFile.isEmpty() ? MqttStatus::TlsHandshakeFailed : MqttStatus::TlsCaFileUnusable, rc);
                return;
            }
        }
        // Resolves the name here (in this thread), then connects without blocking.
        const int rc = mosquitto_connect_async(m_mosq, server.host.toUtf8().constData(), server.port,
                                               m_options.keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            ConnectionLost(rc);
            return;
        }
        const int fd = mosquitto_socket(m_mosq);
        if (fd < 0) {
            ConnectionLost(MOSQ_ERR_NO_CONN);
            return;
        }
        m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this,
                [this] { AfterLoop(mosquitto_loop_read(m_mosq, 1)); });
        connect(m_writeNotifier, &QSocketNotifier::activated, this,
                [this] { AfterLoop(mosquitto_loop_write(m_mosq, 1)); });
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
        m_connectTimeout->start(m_options.connectTimeoutMs);
        m_misc->start(kMiscIntervalMs);
    }

    void Finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        FlushAcks();
        DropClient();
        m_connected = false;
        Report(MqttStatus::Off);
        thread()->quit();
    }

    // An attempt ended without a connection; the log names each kind of
    // failure once, when it differs from the last one named, not per retry.
    void Failed(MqttStatus failure, int rc)
    {
        if (failure != m_logged && !m_attemptRefused) {
            m_logged = failure;
            QString reason = failure == MqttStatus::Connecting ? ErrorText(rc) : FailureText(failure);
            if (failure != MqttStatus::Connecting && !m_libraryErrors.isEmpty())
                reason += QStringLiteral(": ") + m_libraryErrors.join(QStringLiteral("; "));
            Log(QStringLiteral("mqtt: cannot connect to %1: %2").arg(Address(), reason));
        }
        DropClient();
        Report(m_refused ? MqttStatus::Refused : failure);
        ScheduleRetry();
    }

    static QString ErrorText(int rc)
    {
        if (rc == MOSQ_ERR_ERRNO)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (rc == MOSQ_ERR_TIMEOUT)
            return QStringLiteral("no answer in time");
        return QString::fromUtf8(mosquitto_strerror(rc));
    }

    void ScheduleRetry()
    {
        if (m_stopping)
            return;
        m_retry->start(m_retryMs);
        m_retryMs = NextRetryDelay(m_retryMs, m_options.maxRetryMs);
    }

    // libmosquitto callback: CONNACK.
    void OnConnack(int rc)
    {
        m_connectTimeout->stop();
        mosquitto_log_callback_set(m_mosq, nullptr);
        if (rc != 0) {
            m_refused = true;
            m_attemptRefused = true;
            if (m_logged != MqttStatus::Refused || m_loggedRefusal != rc) {
                m_logged = MqttStatus::Refused;
                m_loggedRefusal = rc;
                Log(QStringLiteral("mqtt: %1 refused the connection: %2")
                        .arg(Address(), QString::fromUtf8(mosquitto_connack_string(rc))));
            }
            Report(MqttStatus::Refused);
            return; // the loop call returns the refusal and the client is dropped
        }
        m_connected = true;
        m_refused = false;
        m_logged = MqttStatus::Off;
        m_retryMs = m_options.firstRetryMs;
        Log(QStringLiteral("mqtt: connected to %1 as %2, %3 queued")
                .arg(Address(), m_options.clientId)
                .arg(m_queued));
        Send(StatusTopic(m_options.server.prefix), kOnline);
        SayClosedOffline();
        AnnounceMeters();
        // Home Assistant says "online" there when it (re)starts and has forgotten the configs.
        if (m_options.server.discovery)
            mosquitto_subscribe(m_mosq, nullptr, HomeAssistantStatusTopic().toUtf8().constData(), 1);
        Report(MqttStatus::Connected);
        Pump();
    }

    // Every known meter's discovery configs and availability, again.
    void AnnounceMeters()
    {
        for (auto it = m_meters.begin(); it != m_meters.end(); ++it) {
            it.value().discoverySent = false;
            PublishDiscovery(it.key(), it.value());
            PublishAvailability(it.key(), it.value().online);
        }
    }

    // libmosquitto callback: a message on a subscribed topic.
    void OnMessage(const mosquitto_message *message)
    {
        if (m_stopping || !message || !message->topic || HomeAssistantStatusTopic() != QLatin1String(message->topic))
            return;
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        if (payload.trimmed() != kOnline)
            return;
        Log(QStringLiteral("mqtt: Home Assistant is online; discovery sent again for %1 meters").arg(m_meters.size()));
        AnnounceMeters();
    }

    // libmosquitto callback: the broker acknowledged message mid.
    void OnPuback(int mid)
    {
        m_closing.remove(mid);
        const auto it = m_inflight.find(mid);
        if (it == m_inflight.end())
            return;
        m_acked.append(it.value());
        m_inflight.erase(it);
    }

    // After every libmosquitto loop call: drop a lost connection, else write
    // down acknowledgements, send more and watch for writability.
    void AfterLoop(int rc)
    {
        if (!m_mosq)
            return;
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
            if (m_stopping)
                Finish();
            else
                ConnectionLost(rc);
            return;
        }
        AfterWork();
    }

    void AfterWork()
    {
        FlushAcks();
        if (m_stopping && m_closing.isEmpty() && !m_disconnectSent && m_mosq) {
            m_disconnectSent = true;
            // libmosquitto closes the socket as soon as DISCONNECT is written.
            mosquitto_disconnect(m_mosq);
            Log(QStringLiteral("mqtt: disconnected from %1").arg(Address()));
            if (mosquitto_socket(m_mosq) < 0) {
                Finish();
                return;
            }
        }
        Pump();
        if (m_mosq && m_writeNotifier)
            m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
    }

    void ConnectionLost(int rc)
    {
        // Notifiers go before libmosquitto closes the socket under them.
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        FlushAcks();
        if (m_connected) {
            Log(QStringLiteral("mqtt: connection to %1 lost: %2, %3 queued").arg(Address(), ErrorText(rc)).arg(m_queued));
            // The outage is named; attempts that cannot reach the broker add nothing.
            m_logged = MqttStatus::Connecting;
            m_connected = false;
            Failed(MqttStatus::Connecting, rc);
            return;
        }
        Failed(FailureOf(rc, m_options.server.tls, m_libraryErrors), rc);
    }

    void DropClient()
    {
        delete m_readNotifier;
        delete m_writeNotifier;
        m_readNotifier = nullptr;
        m_writeNotifier = nullptr;
        m_connectTimeout->stop();
        m_misc->stop();
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        // What this connection had in flight goes again on the next, from the oldest.
        m_inflight.clear();
        m_lastSentId = 0;
    }

    // Hands a retained QoS 1 message to the connection: libmosquitto's result,
    // MOSQ_ERR_NO_CONN when there is none; mid, when given, gets its message id.
    int Send(const QString &topic, const QByteArray &payload, int *mid = nullptr)
    {
        if (!m_mosq || !m_connected)
            return MOSQ_ERR_NO_CONN;
        const QByteArray utf8 = topic.toUtf8();
        return mosquitto_publish(m_mosq, mid, utf8.constData(), payload.size(), payload.constData(), 1, true);
    }

    void PublishAvailability(const QString &meterName, bool online)
    {
        Send(AvailabilityTopic(m_options.server.prefix, meterName), online ? kOnline : kOffline);
    }

    // Closed meters whose "offline" no connection has taken yet.
    void SayClosedOffline()
    {
        for (auto it = m_closed.begin(); it != m_closed.end();) {
            if (Send(AvailabilityTopic(m_options.server.prefix, *it), kOffline) == MOSQ_ERR_SUCCESS)
                it = m_closed.erase(it);
            else
                ++it;
        }
    }

    void PublishDiscovery(const QString &meterName, Meter &meter)
    {
        if (!m_options.server.discovery || !m_connected)
            return;
        for (const MqttMessage &message : DiscoveryMessages(m_options.server.prefix, meterName, meter.alias))
            Send(message.topic, message.payload);
        meter.discoverySent = true;
    }

    // The queue's table is made when meter.db opens; a file busy at this
    // moment is tried again after the next cycle, the messages waiting in it.
    void OpenQueue()
    {
        qint64 count = 0;
        m_queueOpen = EnergyDbMgr::GetInstance()->OpenMqttQueue(count);
        if (!m_queueOpen) {
            if (!m_queueFailLogged)
                LogError("mqtt: the message queue in meter.db cannot be read; tried again after each cycle");
            m_queueFailLogged = true;
            return;
        }
        m_queueFailLogged = false;
        m_queued = count;
        Trim();
        Report(m_state->status.load());
    }

    void Trim()
    {
        if (!m_queueOpen)
            return;
        const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - m_options.maxQueueAgeMs;
        const qint64 dropped = EnergyDbMgr::GetInstance()->TrimMqtt(oldest, m_options.maxQueueMessages);
        if (dropped <= 0)
            return;
        m_queued = std::max<qint64>(0, m_queued - dropped);
        Log(QStringLiteral("mqtt: queue bound (%1 messages, %2 h) reached: dropped the %3 oldest")
                .arg(m_options.maxQueueMessages)
                .arg(m_options.maxQueueAgeMs / 3600000.0)
                .arg(dropped));
    }

    // Hands the next queued messages, oldest first, to the connection.
    void Pump()
    {
        if (!m_mosq || !m_connected || !m_queueOpen || m_stopping)
            return;
        while (m_inflight.size() < kWindow) {
            QList<EnergyDbMgr::QueuedMessage> next;
            if (!EnergyDbMgr::GetInstance()->NextMqtt(m_lastSentId, kWindow - m_inflight.size(), next))
                return;
            if (next.isEmpty()) {
                // Nothing in flight, nothing after it: the table is empty, whatever
                // another publisher removed meanwhile.
                if (m_inflight.isEmpty() && m_queued != 0) {
                    m_queued = 0;
                    Report(m_state->status.load());
                }
                return;
            }
            for (const EnergyDbMgr::QueuedMessage &message : qAsConst(next)) {
                int mid = 0;
                const int rc = Send(message.topic, message.payload, &mid);
                if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8 ||
                    rc == MOSQ_ERR_OVERSIZE_PACKET) {
                    // No broker takes it: kept, it would hold up every later one.
                    Log(QStringLiteral("mqtt: dropped a message to %1: %2").arg(message.topic, ErrorText(rc)));
                    m_queued -= std::max<qint64>(0, EnergyDbMgr::GetInstance()->RemoveMqtt({message.id}));
                    m_lastSentId = message.id;
                    continue;
                }
                if (rc != MOSQ_ERR_SUCCESS)
                    return; // the connection is failing; the next loop call finds out
                m_inflight.insert(mid, message.id);
                m_lastSentId = message.id;
            }
        }
    }

    void FlushAcks()
    {
        if (m_acked.isEmpty())
            return;
        const qint64 removed = EnergyDbMgr::GetInstance()->RemoveMqtt(m_acked);
        m_acked.clear();
        if (removed > 0) {
            m_queued = std::max<qint64>(0, m_queued - removed);
            Report(m_state->status.load());
        }
    }

    void Report(MqttStatus status)
    {
        const MqttStatus before = m_state->status.exchange(status);
        const qint64 queuedBefore = m_state->queued.exchange(m_queued);
        if (before != status || queuedBefore != m_queued)
            emit Reported(status, m_queued);
    }

    MqttPublisherOptions m_options;
    std::shared_ptr<MqttPublisher::SharedState> m_state;
    std::shared_ptr<const StateMessageMaker> m_maker;
    mosquitto *m_mosq = nullptr;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Children, so they move to the publisher's thread with it.
    QTimer *m_retry;
    QTimer *m_connectTimeout;
    QTimer *m_misc;
    int m_retryMs;
    bool m_connected = false;
    bool m_refused = false;        // by the broker, since the last connection
    bool m_attemptRefused = false; // the present attempt, whose refusal is logged by itself
    MqttStatus m_logged = MqttStatus::Off; // the failure the log named last, Off since a connection
    int m_loggedRefusal = 0;
    QStringList m_libraryErrors; // logged by libmosquitto in the present attempt
    bool m_stopping = false;
    bool m_finished = false;
    bool m_disconnectSent = false;
    QSet<int> m_closing; // the "offline" messages of a stop not yet acknowledged
    bool m_queueOpen = false;
    bool m_queueFailLogged = false;
    qint64 m_queued = 0;
    qint64 m_lastSentId = 0;       // the newest queued message this connection was given
    QHash<int, qint64> m_inflight; // message id of the connection -> queue id
    QList<qint64> m_acked;         // acknowledged, still in the table
    QMap<QString, Meter> m_meters; // by meter name, the open ones that have been polled
    QSet<QString> m_closed;        // closed since, their "offline" not yet handed to a connection
};

MqttPublisher::MqttPublisher(const MqttPublisherOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_state(std::make_shared<SharedState>())
{
    qRegisterMetaType<MeterReading>();
    qRegisterMetaType<MqttStatus>();
    InitLibrary();
}

MqttPublisher::~MqttPublisher()
{
    Stop();
}

bool MqttPublisher::Start()
{
    if (m_running)
        return true;
    const ServerSetting &server = m_options.server;
    if (server.host.isEmpty() || server.port < 1 || server.port > 65535 || !IsValidTopicPrefix(server.prefix) ||
        m_options.clientId.isEmpty()) {
        Log(QStringLiteral("mqtt: not started, the server settings are incomplete (host \"%1\", port %2, prefix \"%3\")")
                .arg(server.host)
                .arg(server.port)
                .arg(server.prefix));
        return false;
    }
    // Set before the first cycle can run: from now on every reading the cycle
    // stores has its state message queued in the same transaction.
    const QString prefix = server.prefix;
    m_maker = std::make_shared<const StateMessageMaker>([prefix](const MeterReading &reading) {
        return CycleWrites::QueuedState{StateTopic(prefix, reading.meterName), StatePayload(reading),
                                        reading.msecs != 0 ? reading.msecs : QDateTime::currentMSecsSinceEpoch()};
    });
    SetStateMessageMaker(m_maker);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("mqtt"));
    m_worker = new PublisherWorker(m_options, m_state, m_maker);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &PublisherWorker::Reported, this, &MqttPublisher::StatusChanged);
    m_state->status = MqttStatus::Connecting;
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, "Begin", Qt::QueuedConnection);
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::MeterPolled, m_worker, &PublisherWorker::OnReading,
            Qt::QueuedConnection);
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::PollingCycleFinished, m_worker,
            &PublisherWorker::OnCycleWritten, Qt::QueuedConnection);
    // The worker reads the registry itself; the sender only posts.
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::SerialPortChange, m_worker,
            &PublisherWorker::OnMetersChanged, Qt::QueuedConnection);
    m_running = true;
    emit StatusChanged(MqttStatus::Connecting, m_state->queued.load());
    return true;
}

bool MqttPublisher::Stop(int waitMs)
{
    if (!m_running)
        return true;
    m_running = false;
    ClearStateMessageMaker(m_maker);
    m_maker.reset();
    disconnect(SerialPortMgr::GetInstance(), nullptr, m_worker, nullptr);
    disconnect(m_worker, nullptr, this, nullptr);
    QMetaObject::invokeMethod(m_worker, "Shutdown", Qt::QueuedConnection);
    const bool ended = waitMs > 0 && m_thread->wait(static_cast<unsigned long>(waitMs));
    if (ended) {
        delete m_thread;
    } else {
        if (waitMs > 0)
            LogError("mqtt: the publisher's thread is still busy; left to end on its own");
        // Deleting a running thread aborts; it finishes (and frees the worker) by itself.
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_worker = nullptr;
    m_state->status = MqttStatus::Off;
    emit StatusChanged(MqttStatus::Off, m_state->queued.load());
    return ended;
}

#include "mqttpublisher.moc"
