#include "ui/periodbars.h"

#include "data/periodenergy.h"
#include "ui/charttick.h"
#include "ui/tariffnames.h"

#include <QBarSet>
#include <QChart>
#include <QCursor>
#include <QStackedBarSeries>
#include <QToolTip>

#include <memory>

using namespace QtCharts;

namespace {

int DayNumber(const QDate &date)
{
    return static_cast<int>(QDate(1970, 1, 1).daysTo(date));
}

// Peak warm, flat amber, valley cool; more periods in further colours.
const QColor kPeriodColours[] = {QColor(0xe0, 0x5a, 0x47), QColor(0xe8, 0xb0, 0x3a), QColor(0x3f, 0xa7, 0x7a),
                                 QColor(0x4a, 0x8f, 0xd8), QColor(0x9b, 0x6c, 0xd1), QColor(0x9a, 0x9a, 0x9a)};

QString Kwh(qint64 counts)
{
    return BarLabelText(counts, 3);
}

} // namespace

PeriodBars::PeriodBars(QObject *parent) : QObject(parent) {}

QList<PeriodBars::Bar> PeriodBars::LoadBars(const QString &meterName, const QDate &today, const QList<QDate> &months)
{
    QList<Bar> bars;
    if (meterName.isEmpty() || !HasTariffPlan(meterName))
        return bars;
    const int periods = TariffPlanOf(meterName)->periods.size();
    const int last = DayNumber(today);
    const int first = months.isEmpty() ? last - 14 : DayNumber(months.first());
    QList<DayPeriods> days;
    ReadDayPeriods(meterName, first, last, days);
    if (months.isEmpty()) {
        for (int d = first; d <= last; ++d) {
            Bar bar;
            bar.name = QDate(1970, 1, 1).addDays(d).toString(QStringLiteral("yyyy-MM-dd"));
            bar.periods.resize(periods);
            bars.append(bar);
        }
    } else {
        for (const QDate &month : months) {
            Bar bar;
            bar.name = month.toString(QStringLiteral("yyyy-MM"));
            bar.periods.resize(periods);
            bars.append(bar);
        }
    }
    for (const DayPeriods &day : days) {
        int index = day.day - first;
        if (!months.isEmpty()) {
            const QDate date = QDate(1970, 1, 1).addDays(day.day);
            index = static_cast<int>(months.indexOf(QDate(date.year(), date.month(), 1)));
        }
        if (index < 0 || index >= bars.size())
            continue;
        Bar &bar = bars[index];
        bar.energy += day.energy;
        for (int p = 0; p < periods; ++p)
            bar.periods[p] += day.periods.value(p);
        // A month costs the sum of its days, each rounded once.
        bar.costCents += day.costCents;
    }
    return bars;
}

void PeriodBars::Show(QChart *chart, QAbstractAxis *valueAxis, QAbstractAxis *categoryAxis, const QString &meterName,
                      const QDate &today, const QList<QDate> &months)
{
    m_bars = LoadBars(meterName, today, months);
    m_periodNames.clear();
    m_series = nullptr;
    if (m_bars.isEmpty())
        return;
    auto *series = new QStackedBarSeries();
    m_series = series;
    for (const TariffPeriod &period : TariffPlanOf(meterName)->periods) {
        const int p = m_periodNames.size();
        m_periodNames << PeriodDisplayName(period.name);
        auto *set = new QBarSet(m_periodNames.last());
        set->setColor(kPeriodColours[p % 6]);
        set->setBorderColor(kPeriodColours[p % 6].darker(130));
        for (const Bar &bar : m_bars)
            set->append(bar.periods.value(p) / 1000.0);
        series->append(set);
        connect(set, &QBarSet::clicked, this, &PeriodBars::BarClicked);
    }
    connect(series, &QStackedBarSeries::hovered, this, [this](bool entered, int index, QBarSet *) {
        if (!entered) {
            QToolTip::hideText();
            return;
        }
        QToolTip::showText(QCursor::pos(), ToolTip(index));
    });
    chart->addSeries(series);
    series->attachAxis(valueAxis);
    series->attachAxis(categoryAxis);
}

QVector<qint64> PeriodBars::Energies() const
{
    QVector<qint64> energies;
    for (const Bar &bar : m_bars)
        energies << bar.energy;
    return energies;
}

QString PeriodBars::ToolTip(int index) const
{
    if (index < 0 || index >= m_bars.size())
        return QString();
    const Bar &bar = m_bars.at(index);
    QStringList lines{QStringLiteral("%1: %2 kWh").arg(bar.name, Kwh(bar.energy))};
    for (int p = 0; p < m_periodNames.size(); ++p)
        lines << QStringLiteral("%1 %2 kWh").arg(m_periodNames.at(p), Kwh(bar.periods.value(p)));
    lines << TariffText("电费 %1").arg(CentsText(bar.costCents));
    return lines.join(QLatin1Char('\n'));
}
