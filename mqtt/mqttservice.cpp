#include "mqtt/mqttservice.h"

#include "base/configmgr.h"
#include "base/logger.h"
#include "mqtt/passwordstore.h"
#include "mqtt/topics.h"

#include <QCoreApplication>

MqttService *MqttService::GetInstance()
{
    static MqttService instance;
    return &instance;
}

void MqttService::Start(const QString &dataDir)
{
    if (!m_started) {
        m_started = true;
        m_dataDir = dataDir;
        // Before the event loop ends, while the polling thread still runs.
        connect(qApp, &QCoreApplication::aboutToQuit, this, &MqttService::Stop);
    }
    Restart();
}

void MqttService::Restart()
{
    if (!m_started)
        return;
    StopPublisher(0);
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values || !values->server.enabled)
        return;
    const ServerSetting server = values->server;
    const quint64 generation = ++m_generation;
    PasswordStore::Read(server.host, server.user, this,
                        [this, server, generation](const QString &password, bool, const QString &problem) {
                            if (generation != m_generation)
                                return;
                            if (!problem.isEmpty())
                                LogInfo("mqtt: no password from the credential store; connecting without one");
                            Launch(server, password);
                        });
}

void MqttService::Launch(const ServerSetting &server, const QString &password)
{
    MqttPublisherOptions options;
    options.server = server;
    options.clientId = server.clientId.isEmpty() ? DefaultClientId(m_dataDir) : server.clientId;
    options.password = password;
    m_publisher = std::make_unique<MqttPublisher>(options);
    connect(m_publisher.get(), &MqttPublisher::StatusChanged, this, &MqttService::StatusChanged);
    if (!m_publisher->Start())
        m_publisher.reset();
}

void MqttService::Stop()
{
    StopPublisher(3000);
}

void MqttService::StopPublisher(int waitMs)
{
    ++m_generation;
    if (!m_publisher)
        return;
    // The publisher's own Off would reach the window as well as the one below.
    disconnect(m_publisher.get(), nullptr, this, nullptr);
    m_publisher->Stop(waitMs);
    m_publisher.reset();
    emit StatusChanged(MqttStatus::Off, 0);
}

MqttStatus MqttService::Status() const
{
    return m_publisher ? m_publisher->Status() : MqttStatus::Off;
}

qint64 MqttService::QueuedCount() const
{
    return m_publisher ? m_publisher->QueuedCount() : 0;
}
