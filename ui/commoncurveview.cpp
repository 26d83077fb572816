#include "ui/commoncurveview.h"

#include "base/logger.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/axislabelfit.h"
#include "ui/curvewindow.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QResizeEvent>
#include <QValueAxis>

using namespace QtCharts;

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kYMaxMs = 10000;
constexpr int kMaxDrawnPoints = 1000;
constexpr int kValueTicks = 10;

QString KeyOf(const QString &suffix)
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    return port.isEmpty() ? QString() : port + suffix;
}

} // namespace

CommonCurveView::CommonCurveView(QWidget *parent) : QChartView(parent)
{
    m_creationTime = QDateTime::currentMSecsSinceEpoch();
    m_windowStart = m_creationTime;
    m_windowEnd = m_creationTime;
    connect(&m_yMaxTimer, &QTimer::timeout, this, &CommonCurveView::OnYMaxTimer);
    m_yMaxTimer.setInterval(kYMaxMs);
    m_yMaxTimer.start();
}

CommonCurveView::~CommonCurveView()
{
    m_yMaxTimer.stop();
}

void CommonCurveView::BuildChart()
{
    m_series = new QLineSeries();
    auto *chart = new QChart();
    chart->addSeries(m_series);
    chart->legend()->hide();
    chart->setTheme(QChart::ChartThemeDark);
    chart->setDropShadowEnabled(true);
    chart->setAutoFillBackground(true);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundRoundness(0);
    setChart(chart);

    m_timeAxis = new QDateTimeAxis();
    ApplyTimeFormat();
    m_timeAxis->setGridLineVisible(true);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_series->attachAxis(m_timeAxis);
    UpdateWindow();

    m_valueAxis = new QValueAxis();
    m_valueAxis->setRange(YMin(), YMax());
    m_valueAxis->setTickCount(kValueTicks);
    m_valueAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_valueAxis->setGridLineVisible(true);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_series->attachAxis(m_valueAxis);
    FitLabels();

    setRenderHint(QPainter::Antialiasing);
    m_refreshTimerId = startTimer(kRefreshMs, Qt::CoarseTimer);
}

void CommonCurveView::ApplyTimeFormat()
{
    m_timeAxis->setFormat(CurveTimeFormat(m_timeUnit));
    m_timeAxis->setTickCount(CurveTickCount(m_timeUnit));
    FitLabels();
}

void CommonCurveView::FitLabels()
{
    if (!m_valueAxis)
        return;
    // A time with wide digits in every field of the unit's format.
    const QString widest = QDateTime(QDate(2024, 12, 28), QTime(20, 58, 58)).toString(CurveTimeFormat(m_timeUnit));
    FitAxisLabelFonts(chart(), size(), kValueTicks, CurveTickCount(m_timeUnit), widest);
}

void CommonCurveView::resizeEvent(QResizeEvent *event)
{
    FitLabels();
    QChartView::resizeEvent(event);
}

void CommonCurveView::UpdateWindow()
{
    const CurveWindow window = CurveWindowFor(m_timeUnit, m_creationTime, QDateTime::currentMSecsSinceEpoch());
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(window.start), QDateTime::fromMSecsSinceEpoch(window.end));
    m_windowStart = window.start;
    m_windowEnd = window.end;
}

void CommonCurveView::AppendLatest()
{
    if (m_timeUnit == UnitDay) {
        LoadReducedWindow();
        return;
    }
    double value = 0;
    qint64 msecs = 0;
    if (!LatestPoint(value, msecs))
        return;
    const int count = m_series->count();
    if (count > 0 && static_cast<qint64>(m_series->at(count - 1).x()) == msecs)
        return;
    m_series->append(static_cast<qreal>(msecs), value);
    const int excess = m_series->count() - kMaxDrawnPoints;
    if (excess > 0)
        m_series->removePoints(0, excess);
}

void CommonCurveView::timerEvent(QTimerEvent *)
{
    m_valueAxis->setRange(YMin(), YMax());
    UpdateWindow();
    AppendLatest();
}

void CommonCurveView::OnYMaxTimer()
{
    RecomputeYMax();
}

void CommonCurveView::SetTimeUnit(TimeUnit unit)
{
    LogInfo(QStringLiteral("%1:Set time unit=%2").arg(m_name).arg(static_cast<int>(unit)).toUtf8().constData());
    m_timeUnit = unit;
    Reload();
}

void CommonCurveView::Reload()
{
    ApplyTimeFormat();
    LoadWindow();
    UpdateWindow();
    AppendLatest();
}

double CommonCurveView::YMin()
{
    return 0.0;
}

double CommonCurveView::YMax()
{
    return 22.0;
}

bool CommonCurveView::LatestPoint(double &, qint64 &)
{
    return false;
}

void CommonCurveView::LoadWindow() {}

void CommonCurveView::LoadReducedWindow() {}

void CommonCurveView::RecomputeYMax() {}

bool CommonCurveView::LatestPointOf(const QString &suffix, double &upperBound, double &value, qint64 &msecs)
{
    const QString key = KeyOf(suffix);
    if (key.isEmpty() || !RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs))
        return false;
    upperBound = RaisedUpperBound(upperBound, value);
    return true;
}

void CommonCurveView::LoadWindowOf(const QString &suffix, bool reduce, bool keepWhenMissing)
{
    UpdateWindow();
    const QString key = KeyOf(suffix);
    QList<TimePoint> points;
    const bool found =
        !key.isEmpty() && RealtimeDataMgr::GetInstance()->GetPoints(key, m_windowStart, m_windowEnd, reduce, points);
    if (!found && keepWhenMissing)
        return;
    QVector<QPointF> drawn;
    drawn.reserve(points.size());
    for (const TimePoint &p : points)
        drawn.append(QPointF(static_cast<qreal>(p.msecs), p.value));
    m_series->replace(drawn);
}

void CommonCurveView::RecomputeYMaxOf(const QString &suffix, double floor, double &upperBound)
{
    const QString key = KeyOf(suffix);
    double maximum = 0;
    if (key.isEmpty() || !RealtimeDataMgr::GetInstance()->GetMaxInRange(key, m_windowStart, m_windowEnd, maximum))
        return;
    upperBound = RefittedUpperBound(floor, maximum);
}
