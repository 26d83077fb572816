#include "ui/commoncurveview.h"

#include "base/configmgr.h"
#include "base/logger.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/axislabelfit.h"
#include "ui/charttick.h"
#include "ui/curvelens.h"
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
#include <limits>

using namespace QtCharts;

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kYMaxMs = 10000;
// Most labels on the value axis; the 1-2-5 step gives between 4 and 10.
constexpr int kMaxValueLabels = 10;

bool AxesFromZero()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    return values && values->axesFromZero;
}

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
}

CommonCurveView::~CommonCurveView()
{
    m_yMaxTimer.stop();
    // Before the view's bases go: it watches their viewport and draws on the chart.
    delete m_lens;
    m_lens = nullptr;
}

void CommonCurveView::BuildChart()
{
    auto *chart = new QChart();
    chart->legend()->hide();
    chart->setTheme(QChart::ChartThemeDark);
    // No drop shadow: the background fills the view, so the shadow would fall
    // outside it, yet every repaint would still render the background
    // offscreen and blur it (most of a chart's draw at a full screen's size).
    chart->setDropShadowEnabled(false);
    chart->setAutoFillBackground(true);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundRoundness(0);
    setChart(chart);

    m_timeAxis = new QDateTimeAxis();
    ApplyTimeFormat();
    m_timeAxis->setGridLineVisible(true);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    UpdateWindow();

    m_valueAxis = new QValueAxis();
    m_valueAxis->setTickType(QValueAxis::TicksDynamic);
    m_valueAxis->setTickAnchor(0.0);
    m_valueAxis->setGridLineVisible(true);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_segments.append(NewSegment());
    UpdateValueAxis();
    FitLabels();

    setRenderHint(QPainter::Antialiasing);
    m_lens = new CurveLens(this, [quantity = m_traits.quantity](double value) {
        return FormatQuantity(ShownQuantityOf(quantity), value);
    });
    connect(m_lens, &CurveLens::ZoomChanged, this, &CommonCurveView::UpdateWindow);
    // Precise: a coarse timer of a second is pulled to the whole second,
    // where the other curves' are too.
    QTimer::singleShot(m_traits.tickPhaseMs, Qt::PreciseTimer, this,
                       [this] { m_refreshTimerId = startTimer(kRefreshMs, Qt::PreciseTimer); });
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
    const int valueLabels = TickLabelCount(m_valueAxis->max() - m_valueAxis->min(), m_valueAxis->tickInterval());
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
    ValueAxisFit fit;
    // No more ticks than labels fit the view's height: a low curve gets a longer step.
    const int maxLabels = FittingValueLabelCount(m_valueAxis->labelsFont(), height(), kMaxValueLabels);
    if (AxesFromZero()) {
        fit = {0, YMax(), NiceTickInterval(YMax(), maxLabels)};
    } else {
        // Fitted to what is drawn, which is at most kMaxDrawnPoints points.
        double least = std::numeric_limits<double>::infinity();
        double most = -least;
        for (const QLineSeries *segment : m_segments)
            for (const QPointF &p : segment->pointsVector()) {
                least = std::min(least, p.y());
                most = std::max(most, p.y());
            }
        fit = FitValueAxis(least, most, m_traits.initialBound, maxLabels);
    }
    if (m_valueAxis->min() == fit.bottom && m_valueAxis->max() == fit.top && m_valueAxis->tickInterval() == fit.interval)
        return;
    m_valueAxis->setTickAnchor(fit.bottom);
    m_valueAxis->setTickInterval(fit.interval);
    m_valueAxis->setLabelFormat(FixedLabelFormat(TickDecimals(fit.interval)));
    m_valueAxis->setRange(fit.bottom, fit.top);
    FitLabels();
    // Laid out now, not at a later layout request: the scene is then drawn
    // once with the new axis, not once before the layout and again after.
    if (QGraphicsLayout *layout = chart()->layout())
        layout->activate();
}

QLineSeries *CommonCurveView::NewSegment()
{
    auto *segment = new QLineSeries();
    chart()->addSeries(segment);
    // After addSeries, which gives it the theme's colour.
    segment->setColor(m_traits.colour);
    segment->attachAxis(m_timeAxis);
    segment->attachAxis(m_valueAxis);
    return segment;
}

void CommonCurveView::DrawPoints(const QVector<QPointF> &points, bool reduced)
{
    QList<QVector<QPointF>> runs = SplitAtGaps(points, CurveGapMsecs(reduced));
    if (runs.isEmpty())
        runs.append(QVector<QPointF>());
    while (m_segments.size() > runs.size())
        RemoveSegment(m_segments.size() - 1);
    while (m_segments.size() < runs.size())
        m_segments.append(NewSegment());
    for (int i = 0; i < runs.size(); ++i)
        m_segments.at(i)->replace(runs.at(i));
}

void CommonCurveView::RemoveSegment(int index)
{
    QLineSeries *segment = m_segments.takeAt(index);
    chart()->removeSeries(segment);
    delete segment;
}

int CommonCurveView::DrawnCount() const
{
    int count = 0;
    for (const QLineSeries *segment : m_segments)
        count += segment->count();
    return count;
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
    const std::optional<CurveLens::Span> zoom = m_lens ? m_lens->Zoom() : std::nullopt;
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
    QLineSeries *last = m_segments.last();
    const int count = last->count();
    if (count > 0 && static_cast<qint64>(last->at(count - 1).x()) == msecs)
        return;
    if (count > 0 && static_cast<qreal>(msecs) - last->at(count - 1).x() > static_cast<qreal>(CurveGapMsecs(false)))
        m_segments.append(last = NewSegment());
    last->append(static_cast<qreal>(msecs), value);
    // Points that have left the window, and the oldest beyond the drawing limit.
    int excess = DrawnCount() - kMaxDrawnPoints;
    while (!m_segments.isEmpty()) {
        QLineSeries *first = m_segments.first();
        int stale = 0;
        while (stale < first->count() && first->at(stale).x() < static_cast<qreal>(m_windowStart))
            ++stale;
        const int drop = std::min(first->count(), std::max(stale, excess));
        if (drop <= 0)
            break;
        excess -= drop;
        if (drop < first->count() || m_segments.size() == 1) {
            first->removePoints(0, drop);
            break;
        }
        RemoveSegment(0);
    }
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
    m_lens->SetThreshold(value, m_windowStart, m_windowEnd);
}

void CommonCurveView::timerEvent(QTimerEvent *)
{
    ShowThreshold();
    if (m_day.isValid())
        return;
    UpdateWindow();
    AppendLatest();
    // After the newest reading, so that it is never drawn outside the axis.
    UpdateValueAxis();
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
    m_lens->ResetZoom();
    ShowThreshold();
    if (m_day.isValid())
        return;
    ApplyTimeFormat();
    LoadWindow();
    UpdateWindow();
    AppendLatest();
    // Another meter or span: its own range at once.
    RecomputeYMax();
    UpdateValueAxis();
}

void CommonCurveView::ShowDay(const QDate &date, const QList<TimePoint> &points)
{
    LogInfo(QStringLiteral("%1:Show day %2, %3 points")
                .arg(QString::fromLatin1(m_traits.name), date.toString(Qt::ISODate))
                .arg(points.size())
                .toUtf8()
                .constData());
    m_day = date;
    m_lens->ResetZoom();
    ApplyTimeFormat();
    UpdateWindow();
    double maximum = 0;
    for (const TimePoint &p : points)
        maximum = std::max(maximum, p.value);
    // A past day is drawn from its 10-minute extremes.
    DrawPoints(Drawn(points), true);
    m_upperBound = points.isEmpty() ? m_traits.initialBound : RefittedUpperBound(m_traits.floor, maximum);
    UpdateValueAxis();
}

void CommonCurveView::ShowLive()
{
    if (!m_day.isValid())
        return;
    m_day = QDate();
    m_lens->ResetZoom();
    m_upperBound = m_traits.initialBound;
    Reload();
    RecomputeYMax();
    UpdateValueAxis();
}

void CommonCurveView::SetNotice(const QString &text)
{
    QFont font = chart()->titleFont();
    font.setPointSize(16);
    font.setBold(true);
    chart()->setTitleFont(font);
    chart()->setTitle(text);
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
    DrawPoints(Drawn(points), reduce);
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
