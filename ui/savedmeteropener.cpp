#include "ui/savedmeteropener.h"

#include "base/logger.h"
#include "serial/serialportmgr.h"

#include <QHash>

#include <QMessageBox>

MeterEndpoint EndpointOf(const PortSetting &row)
{
    return SerialEndpoint(row.portName, row.baudRate, row.address);
}

MeterEndpoint EndpointOf(const NetSetting &row)
{
    MeterEndpoint endpoint;
    endpoint.kind = row.framing == NetSetting::Framing::ModbusTcp ? LineKind::ModbusTcp : LineKind::RtuOverTcp;
    endpoint.device = GatewayHost(row.host);
    endpoint.tcpPort = row.tcpPort;
    endpoint.address = row.address;
    return endpoint;
}

SavedMeterOpener::SavedMeterOpener(QObject *parent) : QObject(parent) {}

void SavedMeterOpener::Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets)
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
    // Counted before any open starts, so a quick answer cannot finish early.
    m_pending = opened.size();
    if (m_pending == 0) {
        Finish();
        return;
    }
    for (const auto &row : qAsConst(opened))
        Open(row.first, row.second);
}

QString FailedMetersText(const QStringList &failed)
{
    QStringList lines = failed.mid(0, kMostFailedRowsShown);
    if (failed.size() > kMostFailedRowsShown)
        lines << SavedMeterOpener::tr("……以及另外 %1 个").arg(failed.size() - kMostFailedRowsShown);
    return SavedMeterOpener::tr("以下电能表未能打开：") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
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
    if (!m_failed.isEmpty())
        QMessageBox::warning(nullptr, tr("警告"), FailedMetersText(m_failed));
    emit Finished(m_failed);
    deleteLater();
}
