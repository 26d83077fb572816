#pragma once

#include "base/configmgr.h"
#include "serial/savedmeters.h"

#include <QObject>
#include <QStringList>

// Opens every stored meter row (OpenSavedMeters) and once all have answered
// reports the rows that failed in a single message box, so a start with
// several unplugged adapters does not stack up boxes. Deletes itself when done.
class SavedMeterOpener : public QObject {
    Q_OBJECT
public:
    explicit SavedMeterOpener(QObject *parent = nullptr);

    void Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets);

Q_SIGNALS:
    // "alias (meter name): reason" per failed row; after the box is closed.
    void Finished(const QStringList &failed);

private:
    void Finish(const QStringList &failed);
};
