// ConfigMgr::Load on arbitrary file contents: it must load in bounded time,
// give usable values and never change the user's file.
#include "base/configmgr.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *Folder()
{
    static QTemporaryDir dir;
    return &dir;
}

int g_round = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One folder per input keeps QSettings' per-path cache from serving an
    // earlier input's content.
    const QString dataDir = Folder()->path() + QStringLiteral("/%1").arg(++g_round);
    QDir().mkpath(dataDir);
    const QString path = dataDir + QStringLiteral("/cfg.conf");
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(content);
    }

    ConfigMgr *mgr = ConfigMgr::GetInstance();
    if (!mgr->Load(dataDir) || !mgr->GetValues())
        std::abort();
    for (const PortSetting &p : mgr->GetValues()->ports) {
        if (p.portName.isEmpty() || p.alias.isEmpty())
            std::abort();
    }

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != content)
        std::abort();
    f.close();
    QFile::remove(path);
    QDir().rmdir(dataDir);
    return 0;
}
