#include "ui/energycolumnchart.h"

#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "ui/axislabelfit.h"
#include "ui/energycategories.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QResizeEvent>
#include <QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {

constexpr int kRefreshMs = 60000;
constexpr int kDays = 15;
constexpr int kMonths = 12;
constexpr int kValueTicks = 10;
const QString kDaySetName = QStringLiteral("15Day");
const QString kMonthSetName = QStringLiteral("OneYear");

} // namespace

EnergyColumnChart::EnergyColumnChart(QWidget *parent) : QChartView(parent)
{
    m_refreshTimerId = startTimer(kRefreshMs, Qt::CoarseTimer);

    const QDate today = DateOfDayNumber(EnergyDbMgr::CurrentDayNumber());
    m_categoryAxis = new QBarCategoryAxis();
    m_categoryAxis->append(FifteenDayLabels(today));

    m_valueAxis = new QValueAxis();
    m_valueAxis->setRange(0, 10);
    m_valueAxis->setTickCount(kValueTicks);
    m_valueAxis->setGridLineVisible(true);

    m_daySeries = NewSeries(kDaySetName, kDays, m_daySet);
    m_monthSeries = NewSeries(kMonthSetName, kMonths, m_monthSet);

    m_chart = new QChart();
    m_chart->addSeries(m_daySeries);
    m_chart->setTheme(QChart::ChartThemeDark);
    m_chart->setDropShadowEnabled(true);
    m_chart->setAutoFillBackground(true);
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setMargins(QMargins(0, 0, 0, 0));
    m_chart->setBackgroundRoundness(0);
    m_chart->legend()->hide();
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chart->addAxis(m_categoryAxis, Qt::AlignBottom);
    m_daySeries->attachAxis(m_valueAxis);
    m_daySeries->attachAxis(m_categoryAxis);
    setChart(m_chart);
    FitLabels();
}

void EnergyColumnChart::FitLabels()
{
    // One slot per bar and one more: the category axis lays out its labels between ticks.
    const int bars = m_span == SpanOneYear ? kMonths : kDays;
    FitAxisLabelFonts(m_chart, size(), kValueTicks, bars + 1, QStringLiteral("28"));
}

void EnergyColumnChart::resizeEvent(QResizeEvent *event)
{
    FitLabels();
    QChartView::resizeEvent(event);
}

QBarSeries *EnergyColumnChart::NewSeries(const QString &setName, int count, QBarSet *&set)
{
    set = new QBarSet(setName);
    for (int i = 0; i < count; ++i)
        set->append(0.0);
    // Parented to the view until a chart takes it, so the span not shown is not leaked.
    auto *series = new QBarSeries(this);
    series->append(set);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsVisible(true);
    return series;
}

void EnergyColumnChart::SetSpan(EnergySpan span)
{
    if (span == m_span)
        return;
    m_span = span;
    Reload();
}

void EnergyColumnChart::timerEvent(QTimerEvent *)
{
    Reload();
}

void EnergyColumnChart::Reload()
{
    // The series of the span not shown since construction is in no chart: drop it here.
    for (QBarSeries *series : {m_daySeries, m_monthSeries}) {
        if (series && !m_chart->series().contains(series))
            delete series;
    }
    m_chart->removeAllSeries(); // deletes the shown series with its bar set
    m_daySeries = m_monthSeries = nullptr;
    m_daySet = m_monthSet = nullptr;

    const int today = EnergyDbMgr::CurrentDayNumber();
    const QDate date = DateOfDayNumber(today);
    if (m_span != SpanOneYear) {
        m_daySeries = NewSeries(kDaySetName, kDays, m_daySet);
        ShowSeries(m_daySeries, FifteenDayLabels(date));
        LoadValues(m_daySeries, m_daySet, QStringList(), today);
    } else {
        m_monthSeries = NewSeries(kMonthSetName, kMonths, m_monthSet);
        ShowSeries(m_monthSeries, TwelveMonthLabels(date));
        LoadValues(m_monthSeries, m_monthSet, TwelveMonthKeys(date), today);
    }
    FitLabels();
}

void EnergyColumnChart::ShowSeries(QBarSeries *series, const QStringList &labels)
{
    m_chart->addSeries(series);
    series->attachAxis(m_valueAxis);
    m_categoryAxis->clear();
    m_categoryAxis->append(labels);
    series->attachAxis(m_categoryAxis);
}

// Days when monthKeys is empty: bar i is day today - 14 + i; otherwise bar i is month key i.
void EnergyColumnChart::LoadValues(QBarSeries *series, QBarSet *set, const QStringList &monthKeys, int today)
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (port.isEmpty())
        return;
    series->setLabelsPrecision(3);
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    // All months from one query; when it fails the list stays empty and every bar zero.
    QList<qint64> monthSums;
    if (!monthKeys.isEmpty())
        db->SumMonthsEnergy(port, monthKeys, monthSums);
    double largest = 0;
    for (int i = 0; i < set->count(); ++i) {
        double kwh = 0;
        if (monthKeys.isEmpty()) {
            int energy = 0;
            if (db->GetDayEnergy(port, today - (kDays - 1) + i, energy))
                kwh = energy / 1000.0;
        } else {
            kwh = monthSums.value(i) / 1000.0;
        }
        set->replace(i, kwh);
        largest = std::max(largest, kwh);
    }
    m_valueAxis->setRange(0, EnergyAxisUpperBound(largest));
}
