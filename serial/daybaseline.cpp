#include "serial/daybaseline.h"

#include "data/energydbmgr.h"

#include <QMap>

#include <mutex>

namespace {

struct BaselineMap {
    std::mutex mutex;
    QMap<QString, int> baselines;
};

BaselineMap &Baselines()
{
    static BaselineMap map;
    return map;
}

QString Key(const QString &portName, int day)
{
    return QStringLiteral("%1_%2").arg(portName).arg(day);
}

// Whether key is portName, "_" and a day number.
bool IsKeyOfPort(const QString &key, const QString &portName)
{
    const int prefix = portName.size() + 1;
    if (key.size() <= prefix || key.at(portName.size()) != QLatin1Char('_'))
        return false;
    if (QStringRef(&key, 0, portName.size()).compare(portName, Qt::CaseInsensitive) != 0)
        return false;
    for (int i = prefix; i < key.size(); ++i) {
        if (!key.at(i).isDigit())
            return false;
    }
    return true;
}

} // namespace

bool GetDayBaseline(const QString &portName, int day, int &baseline)
{
    BaselineMap &map = Baselines();
    std::lock_guard<std::mutex> lock(map.mutex);
    const auto it = map.baselines.constFind(Key(portName, day));
    if (it == map.baselines.constEnd())
        return false;
    baseline = it.value();
    return true;
}

void SetDayBaseline(const QString &portName, int day, int baseline)
{
    BaselineMap &map = Baselines();
    std::lock_guard<std::mutex> lock(map.mutex);
    map.baselines.insert(Key(portName, day), baseline);
}

void RemoveDayBaselines(const QString &portName)
{
    BaselineMap &map = Baselines();
    std::lock_guard<std::mutex> lock(map.mutex);
    for (auto it = map.baselines.begin(); it != map.baselines.end();) {
        if (IsKeyOfPort(it.key(), portName))
            it = map.baselines.erase(it);
        else
            ++it;
    }
}

int RecordDayEnergy(const QString &portName, double reading, qint64 msecs)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const int day = EnergyDbMgr::DayNumberOfMsecs(msecs);
    const qint64 count = static_cast<qint32>(reading);

    int stored = 0;
    if (!db->GetDayEnergy(portName, day, stored))
        stored = 0;
    int baseline = 0;
    const bool known = GetDayBaseline(portName, day, baseline);
    if (!known || count - baseline < stored) {
        baseline = static_cast<int>(count - stored);
        SetDayBaseline(portName, day, baseline);
    }
    const int energy = static_cast<int>(count - baseline);
    db->UpsertDayEnergy(portName, energy, day);
    return energy;
}
