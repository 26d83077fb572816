#pragma once

#include <QChartView>
#include <QDate>
#include <QList>
#include <QPointF>
#include <QVector>

class PeriodBars;
class QGraphicsSimpleTextItem;

QT_CHARTS_BEGIN_NAMESPACE
class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QChart;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

enum EnergySpan { SpanFifteenDays = 1, SpanOneYear = 2 };

// Energy of the current meter per day (last 15 days) or per month (last 12),
// in kWh, from the energy database. Rebuilt every minute and on Reload.
// Each bar carries its value above it when the label fits the bar's slot,
// across or upright, all with the same decimals, and the exact value in a
// tooltip on hover. A click on a bar names its day or month.
class EnergyColumnChart : public QtCharts::QChartView {
    Q_OBJECT
public:
    explicit EnergyColumnChart(QWidget *parent = nullptr);

    void SetSpan(EnergySpan span);
    void Reload();

    EnergyColumnChart(const EnergyColumnChart &) = delete;
    EnergyColumnChart &operator=(const EnergyColumnChart &) = delete;

Q_SIGNALS:
    void DayClicked(const QDate &date);
    // The month's first day.
    void MonthClicked(const QDate &firstDay);

protected:
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A new bar set of `count` zeros and its series.
    QtCharts::QBarSeries *NewSeries(const QString &setName, int count, QtCharts::QBarSet *&set);
    void ShowSeries(QtCharts::QBarSeries *series, const QStringList &labels);
    // Axis labels as large as the view's size lets them be shown unelided.
    void FitLabels();
    void LoadValues(QtCharts::QBarSet *set, const QStringList &monthKeys, int today);
    // The bars of the port from the database; returns the largest, in kWh.
    double LoadBars(const QString &port, QtCharts::QBarSet *set, const QStringList &monthKeys, int today);
    // The value axis over [0, top], ticked on round values.
    void SetValueTop(double top);
    // The value axis' step for m_valueTop at the view's height.
    void ApplyValueTicks();
    // One label per bar, each above its bar inside the plot area, upright when
    // wider than the bar's slot, hidden when it fits neither way so neighbours
    // never overlap; and the categories under the bars, as many as fit.
    void PlaceBarLabels();
    void MatchLabelCount(QList<QGraphicsSimpleTextItem *> &labels, int count);
    void SetLabel(QGraphicsSimpleTextItem *label, const QString &text, const QFont &font, const QPointF &at,
                  bool shown, qreal rotation) const;
    void ShowBarToolTip(bool entered, int index);
    void OnBarClicked(int index);

    QtCharts::QBarSet *ShownSet() const;

    // The shown plain bars' energies in watt-hours, by bar.
    QVector<qint64> m_barCounts;

    int m_refreshTimerId = 0;
    QtCharts::QChart *m_chart = nullptr;
    QtCharts::QValueAxis *m_valueAxis = nullptr;
    double m_valueTop = 0; // kWh
    int m_span = SpanFifteenDays;
    QtCharts::QBarSet *m_daySet = nullptr;
    QtCharts::QBarSeries *m_daySeries = nullptr;
    QtCharts::QBarSet *m_monthSet = nullptr;
    QtCharts::QBarSeries *m_monthSeries = nullptr;
    QtCharts::QBarCategoryAxis *m_categoryAxis = nullptr;
    QList<QGraphicsSimpleTextItem *> m_barLabels;
    // The category axis' labels, drawn by the chart so they can be thinned out.
    QList<QGraphicsSimpleTextItem *> m_categoryLabels;
    // What each shown bar stands for in its tooltip: "yyyy-MM-dd" or "yyyy-MM".
    QStringList m_barNames;
    // The day the bars end with, as of the last Reload.
    QDate m_today;
    // The periods stacked over the bars when the meter has a tariff plan.
    PeriodBars *m_periodBars = nullptr;
};
