#include "mqtt/passwordstore.h"

#include <qt5keychain/keychain.h>

#include <QHash>
#include <QTimer>

#include <mutex>

namespace {

constexpr char kService[] = "meter-assistant";

QString Key(const QString &host, const QString &user)
{
    return QStringLiteral("mqtt:%1@%2").arg(user, host);
}

std::mutex g_sessionMutex;
QHash<QString, QString> g_session; // key -> password, guarded by g_sessionMutex

bool SessionPassword(const QString &key, QString &password)
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    const auto it = g_session.constFind(key);
    if (it == g_session.constEnd())
        return false;
    password = it.value();
    return true;
}

} // namespace

namespace PasswordStore {

void Read(const QString &host, const QString &user, QObject *context, ReadDone done)
{
    const QString key = Key(host, user);
    QString password;
    if (user.isEmpty() || SessionPassword(key, password)) {
        const bool found = !user.isEmpty();
        QTimer::singleShot(0, context, [done, password, found] { done(password, found, QString()); });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
    job->setAutoDelete(true);
    job->setKey(key);
    // Bound to context: a result arriving after it is gone is dropped.
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *finished) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        switch (read->error()) {
        case QKeychain::NoError: done(read->textData(), true, QString()); break;
        case QKeychain::EntryNotFound: done(QString(), false, QString()); break;
        default: done(QString(), false, read->errorString().isEmpty() ? QStringLiteral("error") : read->errorString());
        }
    });
    job->start();
}

void Write(const QString &host, const QString &user, const QString &password, QObject *context, WriteDone done)
{
    const QString key = Key(host, user);
    {
        std::lock_guard<std::mutex> lock(g_sessionMutex);
        g_session.insert(key, password);
    }
    auto *job = new QKeychain::WritePasswordJob(QLatin1String(kService));
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *finished) {
        if (finished->error() == QKeychain::NoError)
            done(true, QString());
        else
            done(false, finished->errorString().isEmpty() ? QStringLiteral("error") : finished->errorString());
    });
    job->start();
}

void ForgetSessionPasswords()
{
    std::lock_guard<std::mutex> lock(g_sessionMutex);
    g_session.clear();
}

} // namespace PasswordStore
