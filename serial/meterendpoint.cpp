#include "serial/meterendpoint.h"

QString MeterEndpoint::LineName() const
{
    if (!IsTcp())
        return device;
    return QStringLiteral("%1:%2").arg(device).arg(tcpPort);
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
