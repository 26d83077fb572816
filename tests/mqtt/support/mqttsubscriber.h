#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

struct mosquitto;

// The tests' own MQTT client (libmosquitto, its network thread started with
// mosquitto_loop_start): subscribes once to a filter with QoS 1 and records
// every message. With a persistent session the broker keeps what arrives
// while it is away, and it reconnects by itself after a broker restart.
class MqttSubscriber {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false; // a stored copy sent on subscribing, not a live one
        int qos = 0;
    };

    MqttSubscriber(const QString &clientId, bool persistentSession);
    ~MqttSubscriber();

    void SetCredentials(const QString &user, const QString &password);
    // Connects and subscribes; true once the broker confirmed the subscription.
    bool Connect(quint16 port, const QString &filter, int timeoutMs = 20000);
    void Disconnect();
    [[nodiscard]] bool IsConnected() const;

    [[nodiscard]] QList<Message> Messages() const;
    // The live messages on one topic, oldest first.
    [[nodiscard]] QList<QByteArray> LivePayloads(const QString &topic) const;
    // The last message on the topic, retained or live; empty when none.
    [[nodiscard]] QByteArray LastPayload(const QString &topic) const;
    void Clear();

    // Runs the caller's event loop until the messages satisfy the predicate.
    bool WaitFor(const std::function<bool(const QList<Message> &)> &predicate, int timeoutMs);
    // Until the topic has had at least count live messages.
    bool WaitForLive(const QString &topic, int count, int timeoutMs);

    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

private:
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    static void OnMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *m_mosq = nullptr;
    QString m_filter;
    mutable std::mutex m_mutex; // guards everything below
    QList<Message> m_messages;
    bool m_connected = false;
    bool m_subscribed = false;
    bool m_subscribeSent = false;
};
