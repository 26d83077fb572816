#pragma once

#include "data/realtimedatamgr.h"

#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

// The meter's alarms, by the bit of its alarm register (0: over voltage ..
// 5: over working time).
constexpr int kAlarmKindCount = 6;

// The key of a kind as meter.db, the CSV and MQTT name it ("over_voltage", ...),
// and back (-1 for an unknown key).
QString AlarmKindKey(int kind);
int AlarmKindFromKey(const QString &key);
[[nodiscard]] bool IsAlarmRaised(const AlarmFlags &flags, int kind);

// One alarm of one meter, from the cycle that first saw its flag raised to
// the one that saw it off. Times in ms since the epoch, 0 for not yet.
struct AlarmRecord {
    qint64 id = 0;
    QString meter;
    int kind = 0;
    qint64 raised = 0;
    std::optional<double> value;     // the quantity measured when it rose, in the units shown
    std::optional<double> threshold; // the meter's, once read
    qint64 acknowledged = 0;
    qint64 cleared = 0;

    [[nodiscard]] bool IsOpen() const { return cleared == 0; }
};

// What the alarm log window asks for: newest first, at most limit rows.
struct AlarmFilter {
    QString meter; // empty: every meter
    int kind = -1; // -1: every kind
    bool openOnly = false;
    int limit = 200;
};

// Turns each cycle's alarm flags of a meter into the log's rows: a row is
// raised when its flag is first seen, cleared when the flag is seen off.
// The open rows are learnt from meter.db at a meter's first observation, so
// a restart in the middle of an alarm continues its row. One thread only.
class AlarmTracker {
public:
    using Values = std::array<std::optional<double>, kAlarmKindCount>;

    void Observe(const QString &meter, const AlarmFlags &flags, qint64 msecs, const Values &values);

private:
    // Row id per kind, 0 when none is open.
    QMap<QString, std::array<qint64, kAlarmKindCount>> m_open;
};
