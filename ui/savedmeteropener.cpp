#include "ui/savedmeteropener.h"

#include "serial/serialportmgr.h"

#include <QMessageBox>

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

SavedMeterOpener::SavedMeterOpener(QObject *parent) : QObject(parent) {}

void SavedMeterOpener::Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets)
{
    // Counted before any open starts, so a quick answer cannot finish early.
    m_pending = ports.size() + nets.size();
    if (m_pending == 0) {
        Finish();
        return;
    }
    // The views reload once for all of them, not once per meter.
    SerialPortMgr::GetInstance()->HoldChanges();
    m_holding = true;
    for (const PortSetting &row : ports)
        Open(EndpointOf(row), row.alias);
    for (const NetSetting &row : nets)
        Open(EndpointOf(row), row.alias);
}

void SavedMeterOpener::Open(const MeterEndpoint &endpoint, const QString &alias)
{
    const QString name = endpoint.MeterName();
    SerialPortMgr::GetInstance()->OpenMeterAsync(endpoint, alias, this,
                                                 [this, name, alias](bool opened, const QString &error) {
                                                     if (!opened)
                                                         m_failed << QStringLiteral("%1 (%2): %3").arg(alias, name, error);
                                                     if (--m_pending == 0)
                                                         Finish();
                                                 });
}

void SavedMeterOpener::Finish()
{
    if (m_holding)
        SerialPortMgr::GetInstance()->ReleaseChanges();
    m_holding = false;
    if (!m_failed.isEmpty())
        QMessageBox::warning(nullptr, tr("警告"),
                             tr("以下电能表未能打开：") + QLatin1Char('\n') + m_failed.join(QLatin1Char('\n')));
    emit Finished(m_failed);
    deleteLater();
}
