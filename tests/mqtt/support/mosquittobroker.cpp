#include "mosquittobroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <unistd.h>

namespace {

quint16 FreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

MosquittoBroker::MosquittoBroker(const QString &folder) : m_folder(folder) {}

void MosquittoBroker::SetTls(const QString &certFile, const QString &keyFile)
{
    m_certFile = certFile;
    m_keyFile = keyFile;
}

MosquittoBroker::~MosquittoBroker()
{
    Stop();
}

bool MosquittoBroker::Start(const QList<User> &users)
{
    if (IsRunning())
        return true;
    const QString binary = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (binary.isEmpty())
        return false;
    if (Port() == 0)
        return false;
    const QString config = m_folder + QStringLiteral("/mosquitto.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << "listener " << m_port << " 127.0.0.1\n";
    if (!m_certFile.isEmpty())
        out << "certfile " << m_certFile << "\nkeyfile " << m_keyFile << "\n";
    if (users.isEmpty()) {
        out << "allow_anonymous true\n";
    } else {
        const QString passwords = m_folder + QStringLiteral("/passwd");
        if (!WritePasswordFile(users, passwords))
            return false;
        out << "allow_anonymous false\n"
            << "password_file " << passwords << "\n";
    }
    // Sessions and queued messages of the test's subscriber survive a restart.
    out << "persistence true\n"
        << "persistence_location " << m_folder << "/\n"
        << "max_queued_messages 200000\n"
        << "log_dest file " << m_folder << "/mosquitto.log\n"
        << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // As root it would switch to the mosquitto user, who cannot read this folder.
    if (geteuid() == 0)
        out << "user root\n";
    out.flush();
    file.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder + QStringLiteral("/mosquitto.out"), QIODevice::Append);
    m_process.start(binary, {QStringLiteral("-c"), config});
    if (!m_process.waitForStarted(10000))
        return false;
    return WaitListening(20000);
}

quint16 MosquittoBroker::Port()
{
    if (m_port == 0)
        m_port = FreeLoopbackPort();
    return m_port;
}

bool MosquittoBroker::Stop()
{
    if (!IsRunning())
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(20000))
        return true;
    // It did not end on its own: a failure of the test, though it goes all the same.
    m_process.kill();
    m_process.waitForFinished(10000);
    return false;
}

QString MosquittoBroker::LogText() const
{
    QFile file(m_folder + QStringLiteral("/mosquitto.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// mosquitto_passwd -U hashes a plain "user:password" file in place, so no
// password is ever on a command line.
bool MosquittoBroker::WritePasswordFile(const QList<User> &users, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const User &user : users)
        file.write((user.name + QLatin1Char(':') + user.password + QLatin1Char('\n')).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess hash;
    hash.setProcessChannelMode(QProcess::MergedChannels);
    hash.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), path});
    return hash.waitForFinished(20000) && hash.exitStatus() == QProcess::NormalExit && hash.exitCode() == 0;
}

bool MosquittoBroker::WaitListening(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!IsRunning())
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    return false;
}
