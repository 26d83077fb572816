#include "base/datadir.h"

#include <QDir>

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#else
#include <QStandardPaths>
#endif

namespace {

QString LocalAppDataFolder()
{
#ifdef _WIN32
    LPITEMIDLIST item = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &item) != S_OK || !item)
        return QString();
    wchar_t buffer[MAX_PATH] = {0};
    const BOOL ok = SHGetPathFromIDListW(item, buffer);
    CoTaskMemFree(item);
    return ok ? QString::fromWCharArray(buffer) : QString();
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
}

QString ResolveDataDir()
{
    const QString base = LocalAppDataFolder();
    if (base.isEmpty())
        return QString();
#ifdef _WIN32
    const QString dir = base + QStringLiteral("\\meter");
    QDir().mkdir(dir);
#else
    // A fresh account may not have its XDG data folder yet.
    const QString dir = base + QStringLiteral("/meter");
    QDir().mkpath(dir);
#endif
    return dir;
}

} // namespace

QString GetDataDir()
{
    static const QString dir = ResolveDataDir();
    return dir;
}
