#include "serial/meterendpoint.h"

QString MeterEndpoint::LineName() const
{
    if (!IsTcp())
        return device;
    // An IPv6 literal in brackets, so the port after it is not read as part of it.
    if (device.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(device).arg(tcpPort);
    return QStringLiteral("%1:%2").arg(device).arg(tcpPort);
}

QString GatewayHost(const QString &typed)
{
    const QString host = typed.trimmed();
    if (host.size() > 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

QString MeterEndpoint::MeterName() const
{
    if (address == kMeterAddress)
        return LineName();
    return QStringLiteral("%1#%2").arg(LineName()).arg(address);
}

MeterEndpoint SerialEndpoint(const QString &portName, int baudRate, int address)
{
    MeterEndpoint endpoint;
    endpoint.device = portName;
    endpoint.baudRate = baudRate;
    endpoint.address = address;
    return endpoint;
}
