#include "recorder/recorderlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

namespace {

const char kService[] = "service";
const char kWindow[] = "window";

// The kind the info file gives, when it was written by the holder itself.
bool ReadInfo(const QString &path, qint64 pid, RecorderKind &kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qint64 writer = 0;
    QByteArray kindText;
    for (const QByteArray &line : file.read(4096).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("pid="))
            writer = trimmed.mid(4).toLongLong();
        else if (trimmed.startsWith("kind="))
            kindText = trimmed.mid(5);
    }
    if (writer != pid || (kindText != kService && kindText != kWindow))
        return false;
    kind = kindText == kService ? RecorderKind::Service : RecorderKind::Window;
    return true;
}

} // namespace

QString RecorderKindText(RecorderKind kind)
{
    return kind == RecorderKind::Service ? QStringLiteral("the service") : QStringLiteral("the window");
}

RecorderLock::RecorderLock(const QString &dataDir)
    : m_infoPath(dataDir + QStringLiteral("/recorder.info")), m_lock(dataDir + QStringLiteral("/recorder.lock"))
{
    // Never stale by age: a recorder runs for months. A dead holder's lock
    // is still taken over, QLockFile checks that its process is gone.
    m_lock.setStaleLockTime(0);
}

RecorderLock::~RecorderLock()
{
    if (!m_held)
        return;
    QFile::remove(m_infoPath);
    m_lock.unlock();
}

bool RecorderLock::Acquire(RecorderKind kind, RecorderHolder &holder)
{
    if (m_held)
        return true;
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError)
            return true;
        holder = RecorderHolder();
        QString host;
        QString application;
        if (m_lock.getLockInfo(&holder.pid, &host, &application))
            holder.kindKnown = ReadInfo(m_infoPath, holder.pid, holder.kind);
        return false;
    }
    m_held = true;
    QSaveFile info(m_infoPath);
    if (info.open(QIODevice::WriteOnly)) {
        info.write("pid=" + QByteArray::number(QCoreApplication::applicationPid()) + "\nkind=" +
                   (kind == RecorderKind::Service ? kService : kWindow) + '\n');
        info.commit();
    }
    return true;
}
