#pragma once

#include <QMap>
#include <QString>

#include <memory>

class WarningDialog;
struct AlarmFlags;

// Shows the alarm pop-up for the first alarm the polling cycle stored.
class AlarmWatch {
public:
    AlarmWatch();
    ~AlarmWatch();

    // "电能表:<port> <message>" of the first flag set, ports in ascending
    // name order; empty when no flag is set.
    static QString AlarmText(const QMap<QString, AlarmFlags> &alarms);

    void CheckAlarms();

    AlarmWatch(const AlarmWatch &) = delete;
    AlarmWatch &operator=(const AlarmWatch &) = delete;

private:
    std::unique_ptr<WarningDialog> m_warningDialog;
};
