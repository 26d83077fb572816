#include "ui/curvelens.h"

#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsEllipseItem>
#include <QGraphicsSimpleTextItem>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QPushButton>
#include <QRubberBand>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>
#include <limits>

using namespace QtCharts;

namespace {

// A drag shorter than this is a click, not a range.
constexpr int kMinDragPixels = 8;
// The shortest span a zoom shows: a few readings.
constexpr qint64 kMinSpanMsecs = 20'000;

QDateTimeAxis *TimeAxis(QChart *chart)
{
    const QList<QAbstractAxis *> axes = chart->axes(Qt::Horizontal);
    return axes.isEmpty() ? nullptr : qobject_cast<QDateTimeAxis *>(axes.first());
}

QValueAxis *ValueAxis(QChart *chart)
{
    const QList<QAbstractAxis *> axes = chart->axes(Qt::Vertical);
    return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis *>(axes.first());
}

} // namespace

CurveLens::CurveLens(QChartView *view, std::function<QString(double)> format)
    : QObject(view), m_view(view), m_format(std::move(format))
{
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
    m_band = new QRubberBand(QRubberBand::Rectangle, m_view->viewport());
    m_band->hide();
    m_resetButton = new QPushButton(tr("复位"), m_view);
    m_resetButton->setObjectName(QStringLiteral("resetZoomButton"));
    m_resetButton->setToolTip(tr("回到实时曲线(双击曲线也可)"));
    m_resetButton->hide();
    connect(m_resetButton, &QPushButton::clicked, this, &CurveLens::ResetZoom);
}

void CurveLens::SetZoom(const Span &span)
{
    Span s = span;
    if (s.end - s.start < kMinSpanMsecs) {
        const qint64 middle = (s.start + s.end) / 2;
        s.start = middle - kMinSpanMsecs / 2;
        s.end = middle + kMinSpanMsecs / 2;
    }
    m_zoom = s;
    m_resetButton->adjustSize();
    m_resetButton->move(m_view->width() - m_resetButton->width() - 4, 4);
    m_resetButton->show();
    m_resetButton->raise();
    HideHover();
    emit ZoomChanged();
}

void CurveLens::ResetZoom()
{
    if (!m_zoom)
        return;
    m_zoom.reset();
    m_resetButton->hide();
    emit ZoomChanged();
}

double CurveLens::TimeAt(const QPoint &pos) const
{
    return m_view->chart()->mapToValue(m_view->mapToScene(pos)).x();
}

std::optional<QPointF> CurveLens::NearestPoint(const QPoint &viewPos) const
{
    QChart *chart = m_view->chart();
    if (!chart || !chart->plotArea().contains(m_view->mapToScene(viewPos)))
        return std::nullopt;
    const double t = TimeAt(viewPos);
    std::optional<QPointF> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (QAbstractSeries *abstract : chart->series()) {
        auto *series = qobject_cast<QLineSeries *>(abstract);
        if (!series || series == m_thresholdLine || !series->isVisible())
            continue;
        const QVector<QPointF> points = series->pointsVector();
        // Points are in time order: the neighbours of t by binary search.
        const auto after = std::lower_bound(points.cbegin(), points.cend(), t,
                                            [](const QPointF &p, double time) { return p.x() < time; });
        for (auto it : {after, after == points.cbegin() ? points.cend() : after - 1}) {
            if (it == points.cend())
                continue;
            const double distance = std::abs(it->x() - t);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = *it;
            }
        }
    }
    return best;
}

QString CurveLens::HoverText(const QPointF &point, const std::function<QString(double)> &format)
{
    const QString time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(point.x())).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return QStringLiteral("%1  %2").arg(time, format ? format(point.y()) : QString::number(point.y()));
}

QString CurveLens::ShownHoverText() const
{
    return m_hoverText && m_hoverText->isVisible() ? m_hoverText->text() : QString();
}

void CurveLens::Hover(const QPoint &pos)
{
    const std::optional<QPointF> point = NearestPoint(pos);
    if (!point) {
        HideHover();
        return;
    }
    QChart *chart = m_view->chart();
    if (!m_hoverText) {
        m_hoverText = new QGraphicsSimpleTextItem(chart);
        m_hoverText->setBrush(QBrush(Qt::white));
        m_hoverText->setZValue(20);
        m_hoverDot = new QGraphicsEllipseItem(-4, -4, 8, 8, chart);
        m_hoverDot->setBrush(QBrush(Qt::white));
        m_hoverDot->setPen(Qt::NoPen);
        m_hoverDot->setZValue(20);
    }
    const QPointF at = chart->mapToPosition(*point);
    m_hoverDot->setPos(at);
    m_hoverText->setText(HoverText(*point, m_format));
    // Kept inside the plot: left of the point near the right edge, below it near the top.
    const QRectF plot = chart->plotArea();
    const QRectF box = m_hoverText->boundingRect();
    double x = at.x() + 8;
    if (x + box.width() > plot.right())
        x = at.x() - 8 - box.width();
    double y = at.y() - box.height() - 6;
    if (y < plot.top())
        y = at.y() + 6;
    m_hoverText->setPos(std::max(plot.left(), x), y);
    m_hoverText->show();
    m_hoverDot->show();
}

void CurveLens::HideHover()
{
    if (m_hoverText) {
        m_hoverText->hide();
        m_hoverDot->hide();
    }
}

void CurveLens::ZoomAround(const QPoint &pos, double factor)
{
    QDateTimeAxis *axis = TimeAxis(m_view->chart());
    if (!axis)
        return;
    const double start = axis->min().toMSecsSinceEpoch();
    const double end = axis->max().toMSecsSinceEpoch();
    const double t = std::clamp(TimeAt(pos), start, end);
    SetZoom(Span{static_cast<qint64>(t - (t - start) * factor), static_cast<qint64>(t + (end - t) * factor)});
}

bool CurveLens::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_viewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging) {
            const int left = std::min(m_pressAt.x(), mouse->pos().x());
            const QRectF plot = m_view->chart()->plotArea();
            m_band->setGeometry(QRect(left, static_cast<int>(plot.top()), std::abs(mouse->pos().x() - m_pressAt.x()),
                                      static_cast<int>(plot.height())));
            m_band->show();
        } else {
            Hover(mouse->pos());
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_view->chart()->plotArea().contains(m_view->mapToScene(mouse->pos()))) {
            m_pressAt = mouse->pos();
            m_dragging = true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_dragging || mouse->button() != Qt::LeftButton)
            return false;
        m_dragging = false;
        m_band->hide();
        if (std::abs(mouse->pos().x() - m_pressAt.x()) >= kMinDragPixels) {
            const double a = TimeAt(m_pressAt), b = TimeAt(mouse->pos());
            SetZoom(Span{static_cast<qint64>(std::min(a, b)), static_cast<qint64>(std::max(a, b))});
        }
        return true;
    }
    case QEvent::MouseButtonDblClick:
        m_dragging = false;
        m_band->hide();
        ResetZoom();
        return true;
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const int steps = wheel->angleDelta().y() / 120;
        if (steps == 0)
            return false;
        ZoomAround(wheel->position().toPoint(), std::pow(0.8, steps));
        return true;
    }
    case QEvent::Leave: HideHover(); return false;
    default: return false;
    }
}

void CurveLens::SetThreshold(std::optional<double> value, qint64 start, qint64 end)
{
    m_threshold = value;
    QChart *chart = m_view->chart();
    if (!value) {
        if (m_thresholdLine)
            m_thresholdLine->hide();
        if (m_thresholdText)
            m_thresholdText->hide();
        return;
    }
    if (!m_thresholdLine) {
        m_thresholdLine = new QLineSeries(chart);
        QPen pen(QColor(255, 150, 90));
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(1.5);
        m_thresholdLine->setPen(pen);
        chart->addSeries(m_thresholdLine);
        for (QAbstractAxis *axis : chart->axes())
            m_thresholdLine->attachAxis(axis);
        m_thresholdText = new QGraphicsSimpleTextItem(chart);
        m_thresholdText->setBrush(QBrush(QColor(255, 150, 90)));
        m_thresholdText->setZValue(10);
        connect(chart, &QChart::plotAreaChanged, this, &CurveLens::PlaceThresholdLabel);
        if (QValueAxis *axis = ValueAxis(chart))
            connect(axis, &QValueAxis::rangeChanged, this, &CurveLens::PlaceThresholdLabel);
    }
    m_thresholdLine->replace(QVector<QPointF>{QPointF(start, *value), QPointF(end, *value)});
    m_thresholdLine->show();
    m_thresholdText->setText(ThresholdLabel());
    m_thresholdText->show();
    PlaceThresholdLabel();
}

QString CurveLens::ThresholdLabel() const
{
    return m_threshold ? tr("报警值 %1").arg(m_format ? m_format(*m_threshold) : QString::number(*m_threshold))
                       : QString();
}

void CurveLens::PlaceThresholdLabel()
{
    if (!m_threshold || !m_thresholdText)
        return;
    QChart *chart = m_view->chart();
    const QRectF plot = chart->plotArea();
    QValueAxis *axis = ValueAxis(chart);
    // Above the plot, the label stays at its top edge and says so.
    const bool above = axis && *m_threshold > axis->max();
    m_thresholdText->setText(above ? QStringLiteral("▲ ") + ThresholdLabel() : ThresholdLabel());
    const double y = above ? plot.top() : chart->mapToPosition(QPointF(plot.left(), *m_threshold), m_thresholdLine).y();
    m_thresholdText->setPos(plot.left() + 4, std::max(plot.top(), y - m_thresholdText->boundingRect().height() - 1));
}
