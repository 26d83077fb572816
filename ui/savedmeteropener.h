#pragma once

#include "base/configmgr.h"
#include "serial/meterendpoint.h"

#include <QObject>
#include <QStringList>

MeterEndpoint EndpointOf(const PortSetting &row);
MeterEndpoint EndpointOf(const NetSetting &row);

// Opens every stored meter row at once, each in its line's thread, and once
// all have answered reports the rows that failed in a single message box, so
// a start with several unplugged adapters does not stack up boxes. Deletes
// itself when done.
class SavedMeterOpener : public QObject {
    Q_OBJECT
public:
    explicit SavedMeterOpener(QObject *parent = nullptr);

    void Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets);

Q_SIGNALS:
    // "alias (meter name): reason" per failed row; after the box is closed.
    void Finished(const QStringList &failed);

private:
    void Open(const MeterEndpoint &endpoint, const QString &alias);
    void Finish();

    int m_pending = 0;
    bool m_holding = false; // the port manager's changes held until Finish
    QStringList m_failed;
};
