#include "ui/commoncurveview.h"

#include "base/logger.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/axislabelfit.h"
#include "ui/charttick.h"
#include "ui/curveinspector.h"
#include "ui/curvewindow.h"
#include "ui/quantityformat.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QResizeEvent>
#include <QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kYMaxMs = 10000;
// Most labels on the value axis; the 1-2-5 step gives between 4 and 10.
constexpr int kMaxValueLabels = 10;

QVector<QPointF> Drawn(const QList<TimePoint> &points)
{
    QVector<QPointF> drawn;
    drawn.reserve(points.size());
    for (const TimePoint &p : points)
        drawn.append(QPointF(static_cast<qreal>(p.msecs), p.value));
    return drawn;
}

} // namespace

CommonCurveView::CommonCurveView(const CurveTraits &traits, QWidget *parent)
    : QChartView(parent), m_traits(traits), m_upperBound(traits.initialBound)
{
    connect(&m_yMaxTimer, &QTimer::timeout, this, &CommonCurveView::OnYMaxTimer);
    m_yMaxTimer.setInterval(kYMaxMs);
    m_yMaxTimer.start();
    BuildChart();
    m_series->setColor(m_traits.colour);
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
    m_valueAxis->setTickType(QValueAxis::TicksDynamic);
    m_valueAxis->setTickAnchor(0.0);
    m_valueAxis->setGridLineVisible(true);
    UpdateValueAxis();
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_series->attachAxis(m_valueAxis);
    FitLabels();

    setRenderHint(QPainter::Antialiasing);
    m_inspector = new CurveInspector(this, [quantity = m_traits.quantity](double value) {
        return FormatQuantity(ShownQuantityOf(quantity), value);
    });
    connect(m_inspector, &CurveInspector::ZoomChanged, this, &CommonCurveView::UpdateWindow);
    m_refreshTimerId = startTimer(kRefreshMs, Qt::CoarseTimer);
}

void CommonCurveView::ApplyTimeFormat()
{
    m_timeAxis->setFormat(CurveTimeFormat(ShownUnit()));
    FitLabels();
}

void CommonCurveView::FitLabels()
{
    if (!m_valueAxis)
        return;
    // A time with wide digits in every field of the unit's format.
    const QString widest = QDateTime(QDate(2024, 12, 28), QTime(20, 58, 58)).toString(CurveTimeFormat(ShownUnit()));
    const int valueLabels = TickLabelCount(m_valueAxis->max(), m_valueAxis->tickInterval());
    // A narrow view shows every other time rather than labels cut to "...";
    // until it is shown, its size is no guide.
    const int allLabels = CurveTickCount(ShownUnit());
    const int timeLabels =
        isVisible() ? FittingBottomLabelCount(m_timeAxis->labelsFont(), widest, size().width(), allLabels) : allLabels;
    if (m_timeAxis->tickCount() != timeLabels)
        m_timeAxis->setTickCount(timeLabels);
    FitAxisLabelFonts(chart(), size(), valueLabels, timeLabels, widest);
}

void CommonCurveView::UpdateValueAxis()
{
    const double top = YMax();
    if (m_valueAxis->min() == YMin() && m_valueAxis->max() == top && m_valueAxis->tickInterval() > 0)
        return;
    const double interval = NiceTickInterval(top - YMin(), kMaxValueLabels);
    m_valueAxis->setTickInterval(interval);
    m_valueAxis->setLabelFormat(FixedLabelFormat(TickDecimals(interval)));
    m_valueAxis->setRange(YMin(), top);
    FitLabels();
}

void CommonCurveView::resizeEvent(QResizeEvent *event)
{
    FitLabels();
    QChartView::resizeEvent(event);
}

int CommonCurveView::ShownUnit() const
{
    return m_day.isValid() ? UnitDay : m_timeUnit;
}

void CommonCurveView::UpdateWindow()
{
    const CurveWindow window =
        m_day.isValid() ? DayWindow(m_day) : CurveWindowFor(m_timeUnit, QDateTime::currentMSecsSinceEpoch());
    m_windowStart = window.start;
    m_windowEnd = window.end;
    // Zoomed in, the window is still loaded whole; the axis shows the part chosen.
    const std::optional<CurveInspector::Span> zoom = m_inspector ? m_inspector->Zoom() : std::nullopt;
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(zoom ? zoom->start : window.start),
                         QDateTime::fromMSecsSinceEpoch(zoom ? zoom->end : window.end));
}

void CommonCurveView::AppendLatest()
{
    double value = 0;
    qint64 msecs = 0;
    if (m_timeUnit == UnitDay) {
        // The reduced day is reloaded only when a reading came in, not every
        // second: it is a day of the store's points on the GUI thread.
        const QString key = Key();
        if (key.isEmpty() || !RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs) ||
            msecs != m_dayLoadedMsecs)
            LoadReducedWindow();
        return;
    }
    if (!LatestPoint(value, msecs))
        return;
    const int count = m_series->count();
    if (count > 0 && static_cast<qint64>(m_series->at(count - 1).x()) == msecs)
        return;
    m_series->append(static_cast<qreal>(msecs), value);
    // Points that have left the window, and the oldest beyond the drawing limit.
    int stale = 0;
    while (stale < m_series->count() && m_series->at(stale).x() < static_cast<qreal>(m_windowStart))
        ++stale;
    const int excess = std::max(stale, m_series->count() - kMaxDrawnPoints);
    if (excess > 0)
        m_series->removePoints(0, excess);
}

void CommonCurveView::ShowThreshold()
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    MeterThresholds thresholds;
    std::optional<double> value;
    if (!port.isEmpty() && RealtimeDataMgr::GetInstance()->GetMeterThresholds(port, thresholds)) {
        switch (m_traits.quantity) {
        case Quantity::Voltage: value = thresholds.voltage; break;
        case Quantity::Current: value = thresholds.current; break;
        case Quantity::Power: value = thresholds.power; break;
        default: break;
        }
    }
    m_inspector->SetThreshold(value, m_windowStart, m_windowEnd);
}

void CommonCurveView::timerEvent(QTimerEvent *)
{
    ShowThreshold();
    if (m_day.isValid())
        return;
    UpdateValueAxis();
    UpdateWindow();
    AppendLatest();
}

void CommonCurveView::OnYMaxTimer()
{
    if (!m_day.isValid())
        RecomputeYMax();
}

void CommonCurveView::SetTimeUnit(TimeUnit unit)
{
    LogInfo(QStringLiteral("%1:Set time unit=%2").arg(QString::fromLatin1(m_traits.name)).arg(static_cast<int>(unit)).toUtf8().constData());
    m_timeUnit = unit;
    Reload();
}

void CommonCurveView::Reload()
{
    m_inspector->ResetZoom();
    ShowThreshold();
    if (m_day.isValid())
        return;
    ApplyTimeFormat();
    LoadWindow();
    UpdateWindow();
    AppendLatest();
}

void CommonCurveView::ShowDay(const QDate &date, const QList<TimePoint> &points)
{
    LogInfo(QStringLiteral("%1:Show day %2, %3 points")
                .arg(QString::fromLatin1(m_traits.name), date.toString(Qt::ISODate))
                .arg(points.size())
                .toUtf8()
                .constData());
    m_day = date;
    m_inspector->ResetZoom();
    ApplyTimeFormat();
    UpdateWindow();
    double maximum = 0;
    for (const TimePoint &p : points)
        maximum = std::max(maximum, p.value);
    m_series->replace(Drawn(points));
    m_upperBound = points.isEmpty() ? m_traits.initialBound : RefittedUpperBound(m_traits.floor, maximum);
    UpdateValueAxis();
}

void CommonCurveView::ShowLive()
{
    if (!m_day.isValid())
        return;
    m_day = QDate();
    m_inspector->ResetZoom();
    m_upperBound = m_traits.initialBound;
    Reload();
    RecomputeYMax();
    UpdateValueAxis();
}

QString CommonCurveView::Key() const
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    return port.isEmpty() ? QString() : SeriesKey(port, m_traits.quantity);
}

double CommonCurveView::YMin() const
{
    return 0.0;
}

double CommonCurveView::YMax() const
{
    return m_upperBound;
}

bool CommonCurveView::LatestPoint(double &value, qint64 &msecs)
{
    const QString key = Key();
    if (key.isEmpty() || !RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs))
        return false;
    m_upperBound = RaisedUpperBound(m_upperBound, value);
    return true;
}

void CommonCurveView::LoadWindow()
{
    LoadPoints(m_timeUnit == UnitDay, false);
}

void CommonCurveView::LoadReducedWindow()
{
    LoadPoints(true, true);
}

void CommonCurveView::LoadPoints(bool reduce, bool keepWhenMissing)
{
    UpdateWindow();
    const QString key = Key();
    QList<TimePoint> points;
    const bool found =
        !key.isEmpty() && RealtimeDataMgr::GetInstance()->GetPoints(key, m_windowStart, m_windowEnd, reduce, points);
    if (!found && keepWhenMissing)
        return;
    m_series->replace(Drawn(points));
    double value = 0;
    if (!found || !RealtimeDataMgr::GetInstance()->GetLatest(key, value, m_dayLoadedMsecs))
        m_dayLoadedMsecs = 0;
}

void CommonCurveView::RecomputeYMax()
{
    const QString key = Key();
    double maximum = 0;
    if (key.isEmpty() || !RealtimeDataMgr::GetInstance()->GetMaxInRange(key, m_windowStart, m_windowEnd, maximum))
        return;
    m_upperBound = RefittedUpperBound(m_traits.floor, maximum);
}
