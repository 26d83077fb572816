#include "base/datadir.h"
#include "base/logger.h"
#include "profiles/meterprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Outside any namespace, as Q_INIT_RESOURCE requires; a static library's
// resources are otherwise dropped by the linker.
static void InitBuiltinProfileResources()
{
    Q_INIT_RESOURCE(builtinprofiles);
}

namespace {

const QString kBuiltinFolder = QStringLiteral(":/profiles");

struct LoadResult {
    QList<MeterProfile> profiles;
    QStringList refusals;
};

bool Known(const QList<MeterProfile> &profiles, const QString &id)
{
    return std::any_of(profiles.begin(), profiles.end(), [&id](const MeterProfile &p) { return p.id == id; });
}

// Every *.json of the folder in file-name order, the refused ones named with their reason.
void LoadFolder(const QString &folder, LoadResult &result)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    QList<MeterProfile> loaded;
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        QString reason;
        MeterProfile profile;
        if (!file.open(QIODevice::ReadOnly)) {
            reason = QStringLiteral("cannot be read: %1").arg(file.errorString());
        } else if (!ParseMeterProfile(file.readAll(), profile, reason)) {
            // reason set by the parser
        } else if (Known(result.profiles, profile.id) || Known(loaded, profile.id)) {
            reason = QStringLiteral("id \"%1\" is already known").arg(profile.id);
        }
        if (reason.isEmpty()) {
            loaded.append(profile);
        } else {
            const QString refusal = QStringLiteral("%1: %2").arg(name, reason);
            result.refusals.append(refusal);
            LogError(QStringLiteral("Meter profile refused: %1").arg(refusal).toUtf8().constData());
        }
    }
    std::sort(loaded.begin(), loaded.end(), [](const MeterProfile &a, const MeterProfile &b) { return a.id < b.id; });
    result.profiles.append(loaded);
}

LoadResult LoadBuiltins()
{
    InitBuiltinProfileResources();
    LoadResult result;
    LoadFolder(kBuiltinFolder, result);
    // "default" first of all.
    const auto it = std::find_if(result.profiles.begin(), result.profiles.end(),
                                 [](const MeterProfile &p) { return p.id == kDefaultProfileId; });
    if (it != result.profiles.end())
        std::rotate(result.profiles.begin(), it, it + 1);
    return result;
}

} // namespace

QString UserProfileFolder()
{
    const QString dataDir = GetDataDir();
    return dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(QStringLiteral("profiles"));
}

ProfileRegistry::ProfileRegistry()
{
    LoadResult builtins = LoadBuiltins();
    m_profiles = builtins.profiles;
    m_refusals = builtins.refusals;
}

ProfileRegistry *ProfileRegistry::GetInstance()
{
    static ProfileRegistry instance;
    return &instance;
}

void ProfileRegistry::Load(const QString &userFolder)
{
    LoadResult result = LoadBuiltins();
    const int builtins = result.profiles.size();
    LoadFolder(userFolder, result);
    LogInfo(QStringLiteral("Meter profiles: %1 built in, %2 of the user's, %3 refused")
                .arg(builtins)
                .arg(result.profiles.size() - builtins)
                .arg(result.refusals.size())
                .toUtf8()
                .constData());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profiles = result.profiles;
    m_refusals = result.refusals;
}

std::optional<MeterProfile> ProfileRegistry::Find(const QString &id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const MeterProfile &profile : m_profiles) {
        if (profile.id == id)
            return profile;
    }
    return std::nullopt;
}

QList<MeterProfile> ProfileRegistry::All() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profiles;
}

QStringList ProfileRegistry::Refusals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusals;
}
