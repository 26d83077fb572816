#pragma once

#include <QList>
#include <QProcess>
#include <QString>

// A real Mosquitto broker for one test: Debian's mosquitto binary on a free
// loopback port with a configuration file of its own, its files (config,
// password file, persistence, log) in the given folder. Restarting keeps the
// port and the persisted sessions.
class MosquittoBroker {
public:
    struct User {
        QString name;
        QString password;
    };

    explicit MosquittoBroker(const QString &folder);
    ~MosquittoBroker();

    // Makes the listener TLS with these PEM files (before Start).
    void SetTls(const QString &certFile, const QString &keyFile);
    // Anonymous clients allowed when users is empty; otherwise only these users,
    // from a password file made with mosquitto_passwd. True once it listens.
    bool Start(const QList<User> &users = {});
    // Stops it (SIGTERM: it saves its sessions) and waits for it to end.
    bool Stop();
    [[nodiscard]] bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Chosen on the first call (or start), the same for every later start.
    quint16 Port();
    [[nodiscard]] QString LogText() const;

    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

private:
    bool WritePasswordFile(const QList<User> &users, const QString &path);
    bool WaitListening(int timeoutMs);

    QString m_folder;
    QString m_certFile;
    QString m_keyFile;
    quint16 m_port = 0;
    QProcess m_process;
};
