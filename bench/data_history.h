#pragma once

// Stored history as a running program leaves it after `days` of polling six
// meters every 5 s with the default spans: the last 7 days raw, the days
// before as 10-minute rows, a day-energy row per meter and day.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "fillconnection.h"

#include <QString>

constexpr int kHistoryMeters = 6;
constexpr qint64 kPollMsecs = 5000;

inline QString HistoryMeter(int m)
{
    return QStringLiteral("/dev/ttyUSB%1").arg(m);
}

// Through the program's own cycle write, a day of readings per transaction.
inline bool FillRaw(qint64 from, qint64 to, int meters)
{
    for (qint64 dayStart = from; dayStart < to; dayStart += kDayMsecs) {
        CycleWrites writes;
        for (qint64 t = dayStart; t < qMin(dayStart + kDayMsecs, to); t += kPollMsecs) {
            for (int m = 0; m < meters; ++m) {
                ReadingRow row;
                row.msecs = t + m * 37;
                row.voltage = 220.0 + (t / kPollMsecs + m) % 200 / 10.0;
                row.current = 1.0 + (t / kPollMsecs) % 977 / 100.0;
                row.power = 200.0 + (t / kPollMsecs) % 2311 / 1.3;
                row.energy = static_cast<qint32>(t / 3600000 * 150 + m);
                writes.AddReading(HistoryMeter(m), row);
            }
        }
        if (!EnergyDbMgr::GetInstance()->WriteCycle(writes))
            return false;
    }
    return true;
}

// 10-minute rows and day energies: folding a year of raw readings first
// would take minutes.
inline bool FillFolded(const QString &path, qint64 from, qint64 to, int meters)
{
    return FillThroughSecondConnection(path, [&](sqlite3 *db) {
        Statement slot(db, "INSERT INTO readings10m VALUES(?1, ?2, 120, ?3, ?3 + 4, ?3 + 2, 120, 1.0, 9.0, 4.5, "
                           "120, ?4, ?4 + 900, ?4 + 400, ?5);");
        Statement day(db, "INSERT INTO energytb(metername, energy, day) VALUES(?1, ?2, ?3);");
        bool ok = slot.Ok() && day.Ok();
        for (int m = 0; ok && m < meters; ++m) {
            const QString name = HistoryMeter(m);
            for (qint64 t = from; ok && t < to; t += kTenMinuteMsecs)
                ok = slot.Rebind(name, t, 220.0 + (t / kTenMinuteMsecs) % 10,
                                 100.0 + (t / kTenMinuteMsecs) % 300, t / 3600000 * 150) &&
                     slot.Run();
            for (qint64 t = from; ok && t < to + 7 * kDayMsecs; t += kDayMsecs)
                ok = day.Rebind(name, 3600, static_cast<int>(t / kDayMsecs)) && day.Run();
        }
        return ok;
    });
}

// `days` of history up to now, slots aligned, in the open meter.db at path.
inline bool FillHistory(const QString &path, qint64 now, int days, int meters = kHistoryMeters)
{
    const qint64 rawFrom = now - 7 * kDayMsecs;
    const qint64 foldedFrom = rawFrom - (days - 7) * kDayMsecs;
    return FillFolded(path, SlotStart(foldedFrom), SlotStart(rawFrom), meters) &&
           FillRaw(SlotStart(rawFrom), now, meters);
}
