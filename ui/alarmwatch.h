#pragma once

#include "data/realtimedatamgr.h"

#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QueryWarningThresholdResponse;
class WarningDialog;

// Keeps the thresholds just read from the meter in the store, for the curves'
// threshold lines; a meter opened again has to be read again.
void KeepThresholds(const QString &meterName, const QueryWarningThresholdResponse &thresholds);

// The meter's alarms, in the order of its alarm register.
enum class AlarmKind { OverVoltage, OverCurrent, OverPower, OverEnergy, OverTemperature, OverWorkTime };

struct RaisedAlarm {
    QString meter;
    AlarmKind kind = AlarmKind::OverVoltage;
};

// What the pop-up says of one alarm. Values are in the units shown (energy
// in kWh, working time in minutes).
struct AlarmReport {
    QString alias;
    AlarmKind kind = AlarmKind::OverVoltage;
    qint64 msecs = 0; // when the alarm was first seen raised
    std::optional<double> measured;
    std::optional<double> threshold;
    bool thresholdPending = false; // being read from the meter
};

// Shows one pop-up listing every alarm the polling cycle stored that the user
// has not acknowledged; alarms rising while it is open join the list.
// Closing it acknowledges the alarms listed until their flags clear and rise
// again, in meter.db's alarm log too, so an acknowledged alarm stays so
// across restarts. Thresholds are read from the meters when the pop-up
// shows; the pop-up never waits for them.
class AlarmWatch {
public:
    AlarmWatch();
    ~AlarmWatch();

    [[nodiscard]] static bool IsRaised(const AlarmFlags &flags, AlarmKind kind);
    // The first raised, unacknowledged alarm: meters in plain name order,
    // alarms in register order.
    static std::optional<RaisedAlarm> FirstAlarm(const QMap<QString, AlarmFlags> &alarms,
                                                 const QMap<QString, AlarmFlags> &acknowledged);
    // Every raised, unacknowledged alarm, in the order of FirstAlarm.
    static QList<RaisedAlarm> UnacknowledgedAlarms(const QMap<QString, AlarmFlags> &alarms,
                                                   const QMap<QString, AlarmFlags> &acknowledged);
    static QString AlarmMessage(AlarmKind kind);
    // A value of the alarm's quantity with its unit (energy kWh, time minutes as h:mm).
    static QString FormatAlarmValue(AlarmKind kind, std::optional<double> value);
    // The pop-up's three lines: meter and alarm, time, measured value against threshold.
    static QString AlarmText(const AlarmReport &report);

    void CheckAlarms();
    // Told the text of every pop-up that gets new alarms (the tray's notifications).
    void SetNotifier(std::function<void(const QString &)> notify) { m_notify = std::move(notify); }
    // Drops what is kept of meters no longer registered (the registry removed
    // their flags) and hides a pop-up about one of them.
    void ForgetClosedMeters();

    AlarmWatch(const AlarmWatch &) = delete;
    AlarmWatch &operator=(const AlarmWatch &) = delete;

private:
    // Per meter: the acknowledged alarms and when each raised one was first seen.
    struct Seen {
        std::array<qint64, 6> since{}; // 0: not raised
        AlarmFlags acknowledged;
    };

    void Track(const QMap<QString, AlarmFlags> &alarms);
    // What the alarm log knows of meters first seen: their acknowledged open
    // alarms, all in one query (a start sees hundreds at once); an empty Seen
    // for each when the log cannot be read.
    static QMap<QString, Seen> Remembered(const QStringList &meters);
    // Adds the alarms not listed yet; true when any was.
    bool List(const QList<RaisedAlarm> &alarms);
    void ReadThreshold(const QString &meter);
    void ShowText();
    void Acknowledge();

    std::unique_ptr<WarningDialog> m_warningDialog;
    QMap<QString, Seen> m_seen;
    QList<RaisedAlarm> m_shown;   // what the pop-up lists, with m_reports
    QList<AlarmReport> m_reports;
    int m_generation = 0; // drops threshold replies for a pop-up no longer shown
    std::function<void(const QString &)> m_notify;
};
