#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/curvelens.h"
#include "ui/voltagecurvewidget.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

using namespace QtCharts;

namespace {

const QString kMeter = QStringLiteral("COM7");

QDateTimeAxis *TimeAxisOf(QChartView *view)
{
    return qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
}

// Where a point of the chart is drawn, in the view's viewport.
QPoint PositionOf(QChartView *view, const QPointF &value)
{
    return view->mapFromScene(view->chart()->mapToPosition(value));
}

void Mouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

qint64 AxisStart(QChartView *view)
{
    return TimeAxisOf(view)->min().toMSecsSinceEpoch();
}

qint64 AxisEnd(QChartView *view)
{
    return TimeAxisOf(view)->max().toMSecsSinceEpoch();
}

} // namespace

// The curve of known readings: one every 30 s over the last 40 minutes, the
// values apart so that each point is told from its neighbours.
class TestCurveLens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
        store->AddSeries(SeriesKey(kMeter, Quantity::Voltage));
        m_now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 80; i >= 1; --i) {
            const qint64 msecs = m_now - i * 30'000;
            m_points.append(QPointF(msecs, 150.0 + i * 0.5));
            QCOMPARE(store->AppendPoint(SeriesKey(kMeter, Quantity::Voltage), 150.0 + i * 0.5, msecs), 0);
        }
        SerialPortMgr::GetInstance()->SetCurrentPort(kMeter);
    }

    void init()
    {
        m_view = std::make_unique<VoltageCurveWidget>();
        m_view->resize(800, 400);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->SetTimeUnit(UnitHour);
        QTRY_VERIFY(m_view->chart()->plotArea().width() > 100);
    }
    void cleanup() { m_view.reset(); }

    void hoverShowsTheNearestPoint()
    {
        CurveLens *lens = m_view->Lens();
        const QPointF target = m_points.at(40);
        // A few pixels off the point, nearer to it than to its neighbours.
        const QPoint at = PositionOf(m_view.get(), target) + QPoint(2, -5);
        const std::optional<QPointF> nearest = lens->NearestPoint(at);
        QVERIFY(nearest);
        QCOMPARE(*nearest, target);
        Mouse(m_view->viewport(), QEvent::MouseMove, at, Qt::NoButton);
        const QString time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(target.x()))
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(lens->ShownHoverText(), QStringLiteral("%1  %2 V").arg(time).arg(target.y(), 0, 'f', 1));
        // Outside the plot nothing is near.
        QVERIFY(!lens->NearestPoint(QPoint(1, 1)));
    }

    // Dragging from one point to another shows just that span; the periodic
    // refresh keeps it; a double-click returns to the live hour.
    void dragZoomsAndDoubleClickResets()
    {
        const qint64 liveStart = AxisStart(m_view.get()), liveEnd = AxisEnd(m_view.get());
        const QPointF from = m_points.at(20), to = m_points.at(50);
        const QPoint a = PositionOf(m_view.get(), from), b = PositionOf(m_view.get(), to);
        Mouse(m_view->viewport(), QEvent::MouseButtonPress, a, Qt::LeftButton);
        Mouse(m_view->viewport(), QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
        Mouse(m_view->viewport(), QEvent::MouseButtonRelease, b, Qt::NoButton);
        const std::optional<CurveLens::Span> zoom = m_view->Lens()->Zoom();
        QVERIFY(zoom);
        // Within a pixel's time of the points dragged between.
        const double msecsPerPixel = (liveEnd - liveStart) / m_view->chart()->plotArea().width();
        QVERIFY2(std::abs(zoom->start - from.x()) <= 2 * msecsPerPixel, qPrintable(QString::number(zoom->start - from.x())));
        QVERIFY2(std::abs(zoom->end - to.x()) <= 2 * msecsPerPixel, qPrintable(QString::number(zoom->end - to.x())));
        QCOMPARE(AxisStart(m_view.get()), zoom->start);
        QCOMPARE(AxisEnd(m_view.get()), zoom->end);
        QTimerEvent tick(0);
        QCoreApplication::sendEvent(m_view.get(), &tick);
        QCOMPARE(AxisStart(m_view.get()), zoom->start);

        Mouse(m_view->viewport(), QEvent::MouseButtonDblClick, b, Qt::LeftButton);
        QVERIFY(!m_view->Lens()->Zoom());
        QVERIFY(AxisEnd(m_view.get()) - AxisStart(m_view.get()) == liveEnd - liveStart);
    }

    // Each wheel step shows 80 % of the span, around the time under the mouse.
    void wheelZoomsTimeAroundTheMouse()
    {
        const qint64 start = AxisStart(m_view.get()), end = AxisEnd(m_view.get());
        const QPointF under = m_points.at(60);
        const QPoint at = PositionOf(m_view.get(), under);
        QWheelEvent wheel(at, m_view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view->viewport(), &wheel);
        const std::optional<CurveLens::Span> zoom = m_view->Lens()->Zoom();
        QVERIFY(zoom);
        const double shown = static_cast<double>(zoom->end - zoom->start) / static_cast<double>(end - start);
        QVERIFY2(std::abs(shown - 0.8) < 0.01, qPrintable(QString::number(shown)));
        QVERIFY(zoom->start < under.x() && under.x() < zoom->end);
        m_view->Reload(); // a new meter or span starts unzoomed
        QVERIFY(!m_view->Lens()->Zoom());
    }

    // The threshold read from the meter is drawn and labelled; without one, nothing.
    void thresholdLine()
    {
        QVERIFY(!m_view->Lens()->Threshold());
        MeterThresholds thresholds;
        thresholds.voltage = 250.0;
        RealtimeDataMgr::GetInstance()->SetMeterThresholds(kMeter, thresholds);
        m_view->Reload();
        QCOMPARE(m_view->Lens()->Threshold(), std::optional<double>(250.0));
        QCOMPARE(m_view->Lens()->ThresholdLabel(), QStringLiteral("报警值 250.0 V"));
        QLineSeries *line = nullptr;
        for (QAbstractSeries *series : m_view->chart()->series())
            if (series != m_view->chart()->series().first())
                line = qobject_cast<QLineSeries *>(series);
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->count(), 2);
        QCOMPARE(line->at(0).y(), 250.0);
        QCOMPARE(line->at(1).y(), 250.0);
        RealtimeDataMgr::GetInstance()->RemoveMeterStatus(kMeter); // the meter closed: its thresholds go
        m_view->Reload();
        QVERIFY(!m_view->Lens()->Threshold());
        QVERIFY(!line->isVisible());
    }

private:
    TestDataDir m_dataDir;
    std::unique_ptr<VoltageCurveWidget> m_view;
    QList<QPointF> m_points;
    qint64 m_now = 0;
};

QTEST_MAIN(TestCurveLens)
#include "test_curvelens.moc"
