#include "mqttsubscriber.h"

#include <mosquitto.h>

#include <QtTest>

MqttSubscriber::MqttSubscriber(const QString &clientId, bool persistentSession)
{
    mosquitto_lib_init();
    m_mosq = mosquitto_new(clientId.toUtf8().constData(), !persistentSession, this);
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttSubscriber::OnDisconnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::OnSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::OnMessage);
    mosquitto_reconnect_delay_set(m_mosq, 1, 2, false);
}

MqttSubscriber::~MqttSubscriber()
{
    Disconnect();
    mosquitto_destroy(m_mosq);
}

void MqttSubscriber::SetCredentials(const QString &user, const QString &password)
{
    mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
}

bool MqttSubscriber::Connect(quint16 port, const QString &filter, int timeoutMs)
{
    m_filter = filter;
    if (mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return false;
    return QTest::qWaitFor(
        [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_subscribed;
        },
        timeoutMs);
}

void MqttSubscriber::Disconnect()
{
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
}

bool MqttSubscriber::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

QList<MqttSubscriber::Message> MqttSubscriber::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

QList<QByteArray> MqttSubscriber::LivePayloads(const QString &topic) const
{
    QList<QByteArray> payloads;
    for (const Message &message : Messages()) {
        if (!message.retained && message.topic == topic)
            payloads.append(message.payload);
    }
    return payloads;
}

QByteArray MqttSubscriber::LastPayload(const QString &topic) const
{
    const QList<Message> messages = Messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->topic == topic)
            return it->payload;
    }
    return QByteArray();
}

void MqttSubscriber::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

bool MqttSubscriber::WaitFor(const std::function<bool(const QList<Message> &)> &predicate, int timeoutMs)
{
    return QTest::qWaitFor([&] { return predicate(Messages()); }, timeoutMs);
}

bool MqttSubscriber::WaitForLive(const QString &topic, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return LivePayloads(topic).size() >= count; }, timeoutMs);
}

void MqttSubscriber::OnConnect(mosquitto *mosq, void *self, int rc)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    bool subscribe = false;
    {
        std::lock_guard<std::mutex> lock(subscriber->m_mutex);
        subscriber->m_connected = rc == 0;
        // Once only: a persistent session keeps it, and subscribing again
        // would replay the retained messages.
        subscribe = rc == 0 && !subscriber->m_subscribeSent;
        if (subscribe)
            subscriber->m_subscribeSent = true;
    }
    if (subscribe)
        mosquitto_subscribe(mosq, nullptr, subscriber->m_filter.toUtf8().constData(), 1);
}

void MqttSubscriber::OnDisconnect(mosquitto *, void *self, int)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard<std::mutex> lock(subscriber->m_mutex);
    subscriber->m_connected = false;
}

void MqttSubscriber::OnSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    std::lock_guard<std::mutex> lock(subscriber->m_mutex);
    subscriber->m_subscribed = true;
}

void MqttSubscriber::OnMessage(mosquitto *, void *self, const struct mosquitto_message *message)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    Message copy;
    copy.topic = QString::fromUtf8(message->topic);
    copy.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
    copy.retained = message->retain;
    copy.qos = message->qos;
    std::lock_guard<std::mutex> lock(subscriber->m_mutex);
    subscriber->m_messages.append(copy);
}
