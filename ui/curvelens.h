#pragma once

#include <QObject>
#include <QtCharts/qchartglobal.h>
#include <QPoint>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class QGraphicsEllipseItem;
class QGraphicsSimpleTextItem;
class QPushButton;
class QRubberBand;

QT_CHARTS_BEGIN_NAMESPACE
class QChartView;
class QLineSeries;
QT_CHARTS_END_NAMESPACE

// Reading a curve closely: hovering shows the time and value of the nearest
// point, dragging a range zooms in on it, the wheel zooms time around the
// mouse, and a double-click or "复位" returns to the live span. Also draws the
// quantity's alarm threshold as a dashed, labelled line. The view keeps
// drawing its window; it asks Zoom() which part of it to show.
class CurveLens : public QObject {
    Q_OBJECT
public:
    // format writes a value with its unit.
    CurveLens(QtCharts::QChartView *view, std::function<QString(double)> format);

    // The span shown while zoomed, ms since the epoch; empty: the whole window.
    struct Span {
        qint64 start = 0;
        qint64 end = 0;
    };
    [[nodiscard]] std::optional<Span> Zoom() const { return m_zoom; }
    void SetZoom(const Span &span);
    void ResetZoom();

    // The point of the view's curves nearest in time to a position of the
    // view (its viewport's coordinates), within the plot; x in ms.
    [[nodiscard]] std::optional<QPointF> NearestPoint(const QPoint &viewPos) const;
    [[nodiscard]] static QString HoverText(const QPointF &point, const std::function<QString(double)> &format);
    // The hover label as shown now; empty when hidden.
    [[nodiscard]] QString ShownHoverText() const;

    // The threshold line over [start, end]; none hides it.
    void SetThreshold(std::optional<double> value, qint64 start, qint64 end);
    [[nodiscard]] std::optional<double> Threshold() const { return m_threshold; }
    [[nodiscard]] QString ThresholdLabel() const;

Q_SIGNALS:
    // The shown span changed (zoomed, or back to the window).
    void ZoomChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Hover(const QPoint &pos);
    void HideHover();
    void ZoomAround(const QPoint &pos, double factor);
    void PlaceThresholdLabel();
    [[nodiscard]] double TimeAt(const QPoint &pos) const;

    QtCharts::QChartView *m_view;
    QWidget *m_viewport = nullptr; // the view's, which the filter watches
    std::function<QString(double)> m_format;
    std::optional<Span> m_zoom;
    std::optional<double> m_threshold;
    QtCharts::QLineSeries *m_thresholdLine = nullptr;
    QGraphicsSimpleTextItem *m_thresholdText = nullptr;
    QGraphicsSimpleTextItem *m_hoverText = nullptr;
    QGraphicsEllipseItem *m_hoverDot = nullptr;
    QRubberBand *m_band = nullptr;
    QPoint m_pressAt;
    bool m_dragging = false;
    QPushButton *m_resetButton = nullptr;
};
