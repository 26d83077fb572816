#pragma once

#include <QDate>
#include <QStringList>

// Categories of the energy bar chart as functions of "today", so the labels
// and database keys can be checked for any date.

// The calendar date of a day number (1970-01-01 = 0).
QDate DateOfDayNumber(int day);
// Day of the month ("dd") of today - 14 ... today, oldest first.
QStringList FifteenDayLabels(const QDate &today);
// The same days as dates ("yyyy-MM-dd").
QStringList FifteenDayNames(const QDate &today);
// Month numbers ("%02d") of the 11 months before this one and this one, oldest first.
QStringList TwelveMonthLabels(const QDate &today);
// The same months as database keys ("%d-%02d": year, month).
QStringList TwelveMonthKeys(const QDate &today);
// The day of bar index (0 oldest) of the fifteen days; invalid out of range.
QDate FifteenDayDate(const QDate &today, int index);
// The first day of month bar index (0 oldest) of the twelve months; invalid out of range.
QDate TwelveMonthFirstDay(const QDate &today, int index);
// Upper end of the kWh axis for the largest bar: 10, or the integer part of
// largest / 0.618 once that reaches 10.
int EnergyAxisUpperBound(double largestKwh);
