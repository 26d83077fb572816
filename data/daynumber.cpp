#include "data/daynumber.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>

namespace {

const QDate kEpochDate(1970, 1, 1);

// The local wall-clock date of a moment. Taking the date instead of dividing
// the shifted milliseconds gives the same number for every moment since 1970
// and the right (floored) one before it.
int DayNumberOfDateTime(const QDateTime &moment)
{
    return static_cast<int>(kEpochDate.daysTo(moment.toLocalTime().date()));
}

} // namespace

int CurrentDayNumber()
{
    return DayNumberOfDateTime(QDateTime::currentDateTime());
}

qint64 LocalDayStart(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

int DayNumberOfMsecs(qint64 msecsSinceEpoch)
{
    return DayNumberOfDateTime(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime));
}

bool MonthDayRange(const QString &month, int &firstDay, int &lastDay)
{
    const QStringList parts = month.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    bool yearOk = false;
    bool monthOk = false;
    const int year = parts.at(0).toInt(&yearOk, 10);
    const int monthNumber = parts.at(1).toInt(&monthOk, 10);
    if (!yearOk || !monthOk)
        return false;
    const QDate first(year, monthNumber, 1);
    if (!first.isValid())
        return false;
    // A date's day number does not depend on the zone: local midnight of the
    // 1st read as UTC is exactly that date, even where midnight is skipped.
    firstDay = static_cast<int>(kEpochDate.daysTo(first));
    lastDay = firstDay + first.daysInMonth() - 1;
    return true;
}
