#include "support/portsettings.h"

#include <QStringList>

QString DescribePorts(const QList<PortSetting> &ports)
{
    QStringList parts;
    for (const PortSetting &p : ports)
        parts << QStringLiteral("%1|%2|%3").arg(p.portName).arg(p.baudRate).arg(p.alias);
    return parts.join(QLatin1Char(','));
}
