#include "ui/energycategories.h"

#include <QPair>
#include <QVector>

namespace {

constexpr int kDays = 15;
constexpr int kMonths = 12;

// (year, month) of the 12 months ending with today's, oldest first.
QVector<QPair<int, int>> TwelveMonths(const QDate &today)
{
    QVector<QPair<int, int>> months;
    for (int back = kMonths - 1; back >= 0; --back) {
        int year = today.year();
        int month = today.month() - back;
        if (month < 1) {
            month += 12;
            --year;
        }
        months.append(qMakePair(year, month));
    }
    return months;
}

} // namespace

QDate DateOfDayNumber(int day)
{
    return QDate(1970, 1, 1).addDays(day);
}

namespace {

QStringList FifteenDays(const QDate &today, const QString &format)
{
    QStringList labels;
    for (int back = kDays - 1; back >= 0; --back)
        labels << today.addDays(-back).toString(format);
    return labels;
}

} // namespace

QStringList FifteenDayLabels(const QDate &today)
{
    return FifteenDays(today, QStringLiteral("dd"));
}

QStringList FifteenDayNames(const QDate &today)
{
    return FifteenDays(today, QStringLiteral("yyyy-MM-dd"));
}

QStringList TwelveMonthLabels(const QDate &today)
{
    QStringList labels;
    for (const auto &m : TwelveMonths(today))
        labels << QString::asprintf("%02d", m.second);
    return labels;
}

QStringList TwelveMonthKeys(const QDate &today)
{
    QStringList keys;
    for (const auto &m : TwelveMonths(today))
        keys << QString::asprintf("%d-%02d", m.first, m.second);
    return keys;
}

QDate FifteenDayDate(const QDate &today, int index)
{
    if (index < 0 || index >= kDays)
        return QDate();
    return today.addDays(index - (kDays - 1));
}

QDate TwelveMonthFirstDay(const QDate &today, int index)
{
    if (index < 0 || index >= kMonths)
        return QDate();
    const QPair<int, int> month = TwelveMonths(today).at(index);
    return QDate(month.first, month.second, 1);
}

int EnergyAxisUpperBound(double largestKwh)
{
    const double scaled = largestKwh / 0.618;
    return scaled < 10 ? 10 : static_cast<int>(scaled);
}
