#include "mqtt/topics.h"

#include <QCryptographicHash>
#include <QSysInfo>

namespace {

QString HashHex8(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

bool IsIdChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('_') || c == QLatin1Char('-');
}

QString SafeLevel(const QString &text)
{
    QString id = text.toLower();
    for (QChar &c : id) {
        if (!IsIdChar(c))
            c = QLatin1Char('_');
    }
    int first = 0;
    int last = id.size();
    while (first < last && id.at(first) == QLatin1Char('_'))
        ++first;
    while (last > first && id.at(last - 1) == QLatin1Char('_'))
        --last;
    return id.mid(first, last - first);
}

} // namespace

QString MeterTopicId(const QString &meterName)
{
    const QString id = SafeLevel(meterName);
    return id.isEmpty() ? QStringLiteral("meter_") + HashHex8(meterName) : id;
}

QString StateTopic(const QString &prefix, const QString &meterName)
{
    return prefix + QLatin1Char('/') + MeterTopicId(meterName) + QStringLiteral("/state");
}

QString AvailabilityTopic(const QString &prefix, const QString &meterName)
{
    return prefix + QLatin1Char('/') + MeterTopicId(meterName) + QStringLiteral("/availability");
}

QString StatusTopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}

QString DiscoveryNodeId(const QString &prefix, const QString &meterName)
{
    return MeterTopicId(prefix + QLatin1Char('_') + MeterTopicId(meterName));
}

bool IsValidTopicPrefix(const QString &prefix)
{
    return !prefix.isEmpty() && !prefix.startsWith(QLatin1Char('/')) && !prefix.contains(QLatin1Char('+')) &&
           !prefix.contains(QLatin1Char('#'));
}

QString DefaultClientId(const QString &dataDir)
{
    // At most 23 characters, the length every MQTT 3.1.1 broker must accept.
    QString host = SafeLevel(QSysInfo::machineHostName()).left(8);
    if (host.isEmpty())
        host = QStringLiteral("host");
    return QStringLiteral("meter-%1-%2").arg(host, HashHex8(dataDir));
}
