#include "serial/savedmeters.h"

#include "serial/serialportmgr.h"

#include <memory>

MeterEndpoint EndpointOf(const PortSetting &row)
{
    MeterEndpoint endpoint = SerialEndpoint(row.portName, row.baudRate, row.address);
    endpoint.profile = row.profile;
    return endpoint;
}

MeterEndpoint EndpointOf(const NetSetting &row)
{
    MeterEndpoint endpoint;
    endpoint.kind = row.framing == NetSetting::Framing::ModbusTcp ? LineKind::ModbusTcp : LineKind::RtuOverTcp;
    endpoint.device = row.host;
    endpoint.tcpPort = row.tcpPort;
    endpoint.address = row.address;
    endpoint.profile = row.profile;
    return endpoint;
}

void OpenSavedMeters(const QList<PortSetting> &ports, const QList<NetSetting> &nets, QObject *context,
                     std::function<void(const QStringList &failed)> done)
{
    struct Pending {
        int count = 0;
        QStringList failed;
        std::function<void(const QStringList &)> done;
    };
    // Counted before any open starts, so a quick answer cannot finish early.
    auto pending = std::make_shared<Pending>();
    pending->count = ports.size() + nets.size();
    pending->done = std::move(done);
    if (pending->count == 0) {
        if (pending->done)
            pending->done(pending->failed);
        return;
    }
    // The views reload once for all of them, not once per meter.
    SerialPortMgr::GetInstance()->HoldChanges();
    const auto open = [context, pending](const MeterEndpoint &endpoint, const QString &alias) {
        const QString name = endpoint.MeterName();
        SerialPortMgr::GetInstance()->OpenMeterAsync(
            endpoint, alias, context, [pending, name, alias](bool opened, const QString &error) {
                if (!opened)
                    pending->failed << QStringLiteral("%1 (%2): %3").arg(alias, name, error);
                if (--pending->count > 0)
                    return;
                SerialPortMgr::GetInstance()->ReleaseChanges();
                if (pending->done)
                    pending->done(pending->failed);
            });
    };
    for (const PortSetting &row : ports)
        open(EndpointOf(row), row.alias);
    for (const NetSetting &row : nets)
        open(EndpointOf(row), row.alias);
}
