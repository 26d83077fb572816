#pragma once

#include <QDate>
#include <QString>
#include <QtGlobal>

// Local calendar date counted from 1970-01-01 = day 0: the local wall-clock
// time read as if it were UTC, divided by one day (rounded down, so a moment
// before 1970 lands on its own date rather than on the day after).
int CurrentDayNumber();
int DayNumberOfMsecs(qint64 msecsSinceEpoch);
// Local midnight at the start of date, in ms since the epoch.
qint64 LocalDayStart(const QDate &date);
// "YYYY-M" or "YYYY-MM": day numbers of the month's first and last day.
bool MonthDayRange(const QString &month, int &firstDay, int &lastDay);
