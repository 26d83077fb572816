#include "ui/databaseopener.h"

#include "base/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

namespace {

constexpr int kRetryMs = 200;

QString Tr(const char *text)
{
    return QCoreApplication::translate("DatabaseOpener", text);
}

QString ReasonText(const DbOpenFailure &failure, int waitedMs)
{
    switch (failure.problem) {
    case DbProblem::None: break;
    case DbProblem::NotAFile: return Tr("该路径不是文件（可能是一个文件夹）");
    case DbProblem::NotADatabase: return Tr("该文件不是数据库");
    case DbProblem::Truncated: return Tr("文件不完整（已被截断）");
    case DbProblem::Damaged: return Tr("文件已损坏");
    case DbProblem::ReadOnly: return Tr("文件只读，无法写入");
    case DbProblem::Locked: return Tr("文件被另一个程序锁定（已等待 %1 秒）").arg((waitedMs + 500) / 1000);
    case DbProblem::CannotOpen: return Tr("无法打开该文件（%1）").arg(failure.detail);
    case DbProblem::CannotCreate: return Tr("无法在文件中建立数据表（%1）").arg(failure.detail);
    }
    return QString();
}

} // namespace

QString DatabaseFailureText(const QString &path, const DbOpenFailure &failure, const QString &logPath, int waitedMs)
{
    return Tr("无法打开电能数据库：\n%1\n\n原因：%2\n\n程序将退出。详情见日志：\n%3")
        .arg(QDir::toNativeSeparators(path), ReasonText(failure, waitedMs), QDir::toNativeSeparators(logPath));
}

bool OpenDatabaseAtStart(const QString &path, const QString &logPath, bool tellUser, int waitMs,
                         DbOpenFailure *failure)
{
    DbOpenFailure why;
    const QByteArray utf8Path = path.toUtf8();
    int rc = EnergyDbMgr::GetInstance()->Open(utf8Path, &why);
    QElapsedTimer waited;
    waited.start();
    if (rc == -5 && waitMs > 0) {
        LogError(QStringLiteral("meter.db %1 is locked by another program; waiting up to %2 s")
                     .arg(path)
                     .arg(waitMs / 1000.0)
                     .toUtf8()
                     .constData());
        // Not modal and without buttons: it only tells why the window is late.
        QProgressDialog wait(Tr("电能数据库被另一个程序占用，正在等待（最多 %1 秒）…\n%2")
                                 .arg(waitMs / 1000)
                                 .arg(QDir::toNativeSeparators(path)),
                             QString(), 0, 0);
        wait.setWindowTitle(Tr("等待数据库"));
        wait.setCancelButton(nullptr);
        wait.setMinimumDuration(0);
        wait.setWindowModality(Qt::NonModal);
        wait.setObjectName(QStringLiteral("databaseWait"));
        wait.show();
        QEventLoop loop;
        QTimer retry;
        QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
            rc = EnergyDbMgr::GetInstance()->Open(utf8Path, &why);
            if (rc != -5 || waited.elapsed() >= waitMs)
                loop.quit();
        });
        retry.start(kRetryMs);
        loop.exec();
    }
    if (failure)
        *failure = why;
    // -1: already open, as a second call finds it.
    if (rc == 0 || rc == -1)
        return true;
    LogError(QStringLiteral("meter.db %1 cannot be used: %2").arg(path, DbProblemLogText(why)).toUtf8().constData());
    if (tellUser) {
        QMessageBox box(QMessageBox::Critical, Tr("无法打开数据库"),
                        DatabaseFailureText(path, why, logPath, static_cast<int>(waited.elapsed())), QMessageBox::Ok);
        box.exec();
    }
    return false;
}
