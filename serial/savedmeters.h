#pragma once

#include "base/configmgr.h"
#include "serial/meterendpoint.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

MeterEndpoint EndpointOf(const PortSetting &row);
MeterEndpoint EndpointOf(const NetSetting &row);

// Opens every saved meter row the program holds (kMostMeters in the file's
// order, kMostMetersPerLine on one line; the others named once in the log)
// at once, each in its line's thread; once all
// have answered, done runs in context's thread with "alias (meter name):
// reason" for each row that failed. The window shows them in one box, the
// service writes them to the log.
void OpenSavedMeters(const QList<PortSetting> &ports, const QList<NetSetting> &nets, QObject *context,
                     std::function<void(const QStringList &failed)> done);
