#pragma once

#include <QString>
#include <QtGlobal>

// The energy count at which each port's day began ("<port>_<day>"), in memory
// for the life of the process. Safe from any thread.
bool GetDayBaseline(const QString &portName, int day, int &baseline);
void SetDayBaseline(const QString &portName, int day, int baseline);
// Drops every day of that port (port names compared without regard to case).
void RemoveDayBaselines(const QString &portName);

// Records in EnergyDbMgr the energy of the day of `msecs` for an energy
// reading (a count) taken then, and gives the energy recorded. A day whose
// energy is already stored (a run started during the day, an energy clear, a
// counter that went back) takes its baseline so that the stored total goes on
// from there: a day's energy never drops.
int RecordDayEnergy(const QString &portName, double reading, qint64 msecs);
