#pragma once

#include "data/realtimedatamgr.h"
#include "data/serieskey.h"

#include <QChartView>
#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QTimer>

QT_CHARTS_BEGIN_NAMESPACE
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_CHARTS_END_NAMESPACE

class CurveLens;

enum TimeUnit { UnitMinute = 1, UnitHour = 2, UnitDay = 3 };

// A third of the curves' one-second refresh: the step between their phases.
constexpr int kCurveTickStepMs = 333;

// What sets one quantity's curve apart from the others.
struct CurveTraits {
    Quantity quantity;
    const char *name; // in the log
    double initialBound; // the value axis' top before any reading
    double floor; // the lowest top a refit gives
    QColor colour;
    // Where in each second the curve takes its newest reading and redraws:
    // apart from the other curves', so that each draws in a turn of its own.
    int tickPhaseMs;
};

// A live line chart of one series of the current meter over the last minute,
// hour or day, ending at the tick step after now. Appends the newest reading
// every second, breaking the line where readings are missing, and fits the
// value axis to what is drawn (or, set so, from 0 up to a top refitted every
// 10 s); the traits say which series and how the axis scales.
// Or, until ShowLive, the curve of a past day, which nothing live touches.
class CommonCurveView : public QtCharts::QChartView {
    Q_OBJECT
public:
    explicit CommonCurveView(const CurveTraits &traits, QWidget *parent = nullptr);
    ~CommonCurveView() override;

    // While a past day is shown the unit is kept for the return to live.
    void SetTimeUnit(TimeUnit unit);
    // The live window anew; a past day stays as it is.
    void Reload();
    // The points over the local day of date, 00:00 to 24:00.
    void ShowDay(const QDate &date, const QList<TimePoint> &points);
    void ShowLive();
    // A word over the grid ("no readings on this day"); empty: none.
    void SetNotice(const QString &text);
    // Invalid while live.
    [[nodiscard]] QDate ShownDay() const { return m_day; }
    // Hover, zoom and the threshold line.
    [[nodiscard]] CurveLens *Lens() const { return m_lens; }

    CommonCurveView(const CommonCurveView &) = delete;
    CommonCurveView &operator=(const CommonCurveView &) = delete;

public Q_SLOTS:
    void OnYMaxTimer();

protected:
    double YMin() const;
    double YMax() const;
    bool LatestPoint(double &value, qint64 &msecs);
    // The stored window, thinned out for the day unit.
    void LoadWindow();
    // Thinned out; with no current port or no such series the curve stays as drawn.
    void LoadReducedWindow();
    void RecomputeYMax();

    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    void BuildChart();
    void UpdateWindow();
    // The value axis over [0, YMax] when the axes start at 0, else fitted to
    // the values drawn; ticked on round values.
    void UpdateValueAxis();
    QtCharts::QLineSeries *NewSegment();
    // The points as the segments, broken at gaps (wider ones when reduced).
    void DrawPoints(const QVector<QPointF> &points, bool reduced);
    void RemoveSegment(int index);
    [[nodiscard]] int DrawnCount() const;
    void AppendLatest();

    int m_refreshTimerId = 0;
    QtCharts::QDateTimeAxis *m_timeAxis = nullptr;
    QtCharts::QValueAxis *m_valueAxis = nullptr;
    // The curve in runs between gaps, oldest first; at least one, maybe empty.
    QList<QtCharts::QLineSeries *> m_segments;
    int m_timeUnit = UnitHour;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    // The newest reading the day view's reduced curve was loaded with.
    qint64 m_dayLoadedMsecs = 0;
    QTimer m_yMaxTimer;

private:
    // The current port's series; empty without a current port.
    QString Key() const;
    void LoadPoints(bool reduce, bool keepWhenMissing);
    void ApplyTimeFormat();
    // Axis labels as large as the view's size lets them be shown unelided.
    void FitLabels();

    // The unit whose axis format is shown: the day's for a past day.
    int ShownUnit() const;

    // The threshold of the shown quantity, as last read from the current meter.
    void ShowThreshold();

    const CurveTraits m_traits;
    CurveLens *m_lens = nullptr;
    double m_upperBound;
    QDate m_day;
};
