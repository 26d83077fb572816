#pragma once

#include <QChartView>
#include <QString>
#include <QTimer>

QT_CHARTS_BEGIN_NAMESPACE
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

enum TimeUnit { UnitMinute = 1, UnitHour = 2, UnitDay = 3 };

// A live line chart of one series of the current meter over a sliding minute,
// hour or day. Appends the newest reading every second and refits the value
// axis every 10 s; subclasses say which series and how the axis scales.
class CommonCurveView : public QtCharts::QChartView {
    Q_OBJECT
public:
    explicit CommonCurveView(QWidget *parent = nullptr);
    ~CommonCurveView() override;

    void SetTimeUnit(TimeUnit unit);
    void Reload();

    CommonCurveView(const CommonCurveView &) = delete;
    CommonCurveView &operator=(const CommonCurveView &) = delete;

public Q_SLOTS:
    void OnYMaxTimer();

protected:
    virtual double YMin();
    virtual double YMax();
    virtual bool LatestPoint(double &value, qint64 &msecs);
    virtual void LoadWindow();
    virtual void LoadReducedWindow();
    virtual void RecomputeYMax();

    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Chart, axes and timer; run by the subclass once its bound and name are set.
    void BuildChart();
    void UpdateWindow();
    void AppendLatest();

    // The shared bodies of the subclasses' overrides, for the store key
    // current port + suffix and the subclass' own upper bound.
    bool LatestPointOf(const QString &suffix, double &upperBound, double &value, qint64 &msecs);
    // keepWhenMissing: with no current port or no such series the curve stays as drawn.
    void LoadWindowOf(const QString &suffix, bool reduce, bool keepWhenMissing);
    void RecomputeYMaxOf(const QString &suffix, double floor, double &upperBound);

    int m_refreshTimerId = 0;
    QtCharts::QDateTimeAxis *m_timeAxis = nullptr;
    QtCharts::QValueAxis *m_valueAxis = nullptr;
    QtCharts::QLineSeries *m_series = nullptr;
    int m_timeUnit = UnitHour;
    qint64 m_creationTime = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    QString m_name;
    QTimer m_yMaxTimer;

private:
    void ApplyTimeFormat();
    // Axis labels as large as the view's size lets them be shown unelided.
    void FitLabels();
};
