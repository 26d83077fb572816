#include "serial/savedmeters.h"

#include "base/logger.h"
#include "serial/serialportmgr.h"

#include <QHash>
#include <QPair>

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
    endpoint.device = GatewayHost(row.host);
    endpoint.tcpPort = row.tcpPort;
    endpoint.address = row.address;
    endpoint.profile = row.profile;
    return endpoint;
}

void OpenSavedMeters(const QList<PortSetting> &ports, const QList<NetSetting> &nets, QObject *context,
                     std::function<void(const QStringList &failed)> done)
{
    QList<QPair<MeterEndpoint, QString>> rows;
    for (const PortSetting &row : ports)
        rows.append({EndpointOf(row), row.alias});
    for (const NetSetting &row : nets)
        rows.append({EndpointOf(row), row.alias});
    // What the program holds is opened, in the file's order; the rest once in the log.
    QList<QPair<MeterEndpoint, QString>> opened;
    QHash<QString, int> perLine;
    QStringList left;
    for (const auto &row : qAsConst(rows)) {
        int &onLine = perLine[row.first.LineName()];
        if (opened.size() >= kMostMeters || onLine >= kMostMetersPerLine) {
            left << QStringLiteral("%1 (%2)").arg(row.second, row.first.MeterName());
            continue;
        }
        ++onLine;
        opened.append(row);
    }
    if (!left.isEmpty()) {
        LogError(QStringLiteral("%1 saved meters not opened: at most %2 in all and %3 on a line are held: %4")
                     .arg(left.size())
                     .arg(kMostMeters)
                     .arg(kMostMetersPerLine)
                     .arg(left.join(QStringLiteral(", ")))
                     .toUtf8()
                     .constData());
    }

    struct Pending {
        int count = 0;
        QStringList failed;
        std::function<void(const QStringList &)> done;
    };
    // Counted before any open starts, so a quick answer cannot finish early.
    auto pending = std::make_shared<Pending>();
    pending->count = opened.size();
    pending->done = std::move(done);
    if (pending->count == 0) {
        if (pending->done)
            pending->done(pending->failed);
        return;
    }
    // The views reload once for all of them, not once per meter.
    SerialPortMgr::GetInstance()->HoldChanges();
    for (const auto &row : qAsConst(opened)) {
        const QString name = row.first.MeterName();
        const QString alias = row.second;
        SerialPortMgr::GetInstance()->OpenMeterAsync(
            row.first, alias, context, [pending, name, alias](bool succeeded, const QString &error) {
                if (!succeeded)
                    pending->failed << QStringLiteral("%1 (%2): %3").arg(alias, name, error);
                if (--pending->count > 0)
                    return;
                SerialPortMgr::GetInstance()->ReleaseChanges();
                if (pending->done)
                    pending->done(pending->failed);
            });
    }
}
