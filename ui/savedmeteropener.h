#pragma once

#include "base/configmgr.h"
#include "serial/savedmeters.h"

#include <QObject>
#include <QStringList>

// The failure box's rows: a box of a few hundred would grow past the screen.
constexpr int kMostFailedRowsShown = 10;
// "以下电能表未能打开：", then at most kMostFailedRowsShown rows and the count of the others.
QString FailedMetersText(const QStringList &failed);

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
