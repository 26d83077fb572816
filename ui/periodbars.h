#pragma once

#include <QChartGlobal>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QStackedBarSeries>
#include <QString>
#include <QStringList>
#include <QVector>

QT_CHARTS_BEGIN_NAMESPACE
class QAbstractAxis;
class QChart;
QT_CHARTS_END_NAMESPACE

// The energy bars of a meter priced by a tariff plan, stacked by period over
// the chart's plain bars (same axes, same slots), with each bar's periods
// and cost in its tooltip.
class PeriodBars : public QObject {
    Q_OBJECT
public:
    struct Bar {
        QString name; // "yyyy-MM-dd" or "yyyy-MM"
        qint64 energy = 0;
        QVector<qint64> periods;
        qint64 costCents = 0;
    };

    explicit PeriodBars(QObject *parent = nullptr);

    // The bars of the 15 days to today (months empty) or of the months
    // (first days, oldest first, the last running to today). Nothing without
    // a plan for the meter.
    static QList<Bar> LoadBars(const QString &meterName, const QDate &today, const QList<QDate> &months);
    // Adds the stacked series to chart, attached to both axes; replaced by
    // the next call. The chart owns the series.
    void Show(QtCharts::QChart *chart, QtCharts::QAbstractAxis *valueAxis, QtCharts::QAbstractAxis *categoryAxis,
              const QString &meterName, const QDate &today, const QList<QDate> &months);
    [[nodiscard]] bool IsShown() const { return m_series != nullptr; }
    [[nodiscard]] QtCharts::QStackedBarSeries *Series() const { return m_series; }
    // Each bar's energy in watt-hours, what its tooltip names first.
    [[nodiscard]] QVector<qint64> Energies() const;
    // "name: kWh", each period's kWh and the cost, one a line.
    [[nodiscard]] QString ToolTip(int index) const;

Q_SIGNALS:
    void BarClicked(int index);

private:
    QList<Bar> m_bars;
    // Owned by the chart, which deletes it with its other series.
    QPointer<QtCharts::QStackedBarSeries> m_series;
    QStringList m_periodNames;
};
