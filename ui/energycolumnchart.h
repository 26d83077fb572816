#pragma once

#include <QChartView>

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
class EnergyColumnChart : public QtCharts::QChartView {
    Q_OBJECT
public:
    explicit EnergyColumnChart(QWidget *parent = nullptr);

    void SetSpan(EnergySpan span);
    void Reload();

    EnergyColumnChart(const EnergyColumnChart &) = delete;
    EnergyColumnChart &operator=(const EnergyColumnChart &) = delete;

protected:
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A new bar set of `count` zeros and its series, labelled outside the bar end.
    QtCharts::QBarSeries *NewSeries(const QString &setName, int count, QtCharts::QBarSet *&set);
    void ShowSeries(QtCharts::QBarSeries *series, const QStringList &labels);
    // Axis labels as large as the view's size lets them be shown unelided.
    void FitLabels();
    void LoadValues(QtCharts::QBarSeries *series, QtCharts::QBarSet *set, const QStringList &monthKeys, int today);

    int m_refreshTimerId = 0;
    QtCharts::QChart *m_chart = nullptr;
    QtCharts::QValueAxis *m_valueAxis = nullptr;
    int m_span = SpanFifteenDays;
    QtCharts::QBarSet *m_daySet = nullptr;
    QtCharts::QBarSeries *m_daySeries = nullptr;
    QtCharts::QBarSet *m_monthSet = nullptr;
    QtCharts::QBarSeries *m_monthSeries = nullptr;
    QtCharts::QBarCategoryAxis *m_categoryAxis = nullptr;
};
