#pragma once

#include "mqtt/mqttpublisher.h"

#include <QObject>
#include <QString>

#include <memory>

// The program's one publisher, as the main window and the server settings
// dialog see it: started after the main window shows, restarted when the
// settings change, stopped before the application quits. GUI thread only;
// nothing here waits for the broker (the password comes from the credential
// store asynchronously, the connection is made in the publisher's thread).
class MqttService : public QObject {
    Q_OBJECT
public:
    static MqttService *GetInstance();

    // Publishes with ConfigMgr's settings when they enable it; dataDir gives
    // the default client id. Returns at once.
    void Start(const QString &dataDir);
    // Stops and starts again with the present settings; nothing before Start.
    // The old publisher finishes saying goodbye in its own thread.
    void Restart();
    // Waits a little (3 s at most) for the goodbye: used when the program quits.
    void Stop();

    [[nodiscard]] MqttStatus Status() const;
    [[nodiscard]] qint64 QueuedCount() const;

    MqttService(const MqttService &) = delete;
    MqttService &operator=(const MqttService &) = delete;

Q_SIGNALS:
    void StatusChanged(MqttStatus status, qint64 queued);

private:
    MqttService() = default;
    void Launch(const ServerSetting &server, const QString &password);
    void StopPublisher(int waitMs);

    QString m_dataDir;
    bool m_started = false;
    quint64 m_generation = 0; // a password read for an older start is ignored
    std::unique_ptr<MqttPublisher> m_publisher;
};
