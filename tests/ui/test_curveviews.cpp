#include "base/datadir.h"
#include "base/logger.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/currentcurvewidget.h"
#include "ui/powercurvewidget.h"
#include "ui/voltagecurvewidget.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QLineSeries>
#include <QValueAxis>
#include <QtTest>

#include <memory>

using namespace QtCharts;

namespace {

// The view's one-second refresh, delivered at once instead of waited for.
void Tick(QObject *view)
{
    QTimerEvent event(0);
    QCoreApplication::sendEvent(view, &event);
}

QLineSeries *SeriesOf(QChartView *view)
{
    return qobject_cast<QLineSeries *>(view->chart()->series().value(0));
}

QValueAxis *ValueAxisOf(QChartView *view)
{
    return qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).value(0));
}

QDateTimeAxis *TimeAxisOf(QChartView *view)
{
    return qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
}

// A fresh series for a port of its own, made the current port.
QString UsePort(const QString &port, const QString &suffix)
{
    const QString key = port + suffix;
    RealtimeDataMgr::GetInstance()->RemoveSeries(key);
    RealtimeDataMgr::GetInstance()->AddSeries(key);
    SerialPortMgr::GetInstance()->SetCurrentPort(port);
    return key;
}

std::unique_ptr<CommonCurveView> MakeView(const QString &kind)
{
    if (kind == QLatin1String("_V"))
        return std::make_unique<VoltageCurveWidget>();
    if (kind == QLatin1String("_I"))
        return std::make_unique<CurrentCurveWidget>();
    return std::make_unique<PowerCurveWidget>();
}

} // namespace

class TestCurveViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setUp_data();
    void setUp();
    void equalTimeNotDrawnTwice();
    void keepsNewestThousandPoints();
    void peakWidensThenRefitShrinks();
    void currentRefitStaysAtFloor();
    void noCurrentPortDrawsNothing();
    void unitSwitchReloadsWindowAndLogs();
    void dayUnitShowsReducedPoints();

private:
    TestDataDir m_dataDir;
};

void TestCurveViews::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(GetDataDir()));
}

void TestCurveViews::setUp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("upperBound");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("labelFormat");
    QTest::newRow("voltage") << "_V" << 220.0 << QColor(0, 0, 255) << "%.0f";
    QTest::newRow("current") << "_I" << 1.0 << QColor(255, 0, 0) << "%.1f";
    QTest::newRow("power") << "_P" << 1.0 << QColor(255, 255, 0) << "%.1f";
}

void TestCurveViews::setUp()
{
    QFETCH(QString, kind);
    QFETCH(double, upperBound);
    QFETCH(QColor, colour);
    QFETCH(QString, labelFormat);
    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    auto view = MakeView(kind);
    QCOMPARE(ValueAxisOf(view.get())->min(), 0.0);
    QCOMPARE(ValueAxisOf(view.get())->max(), upperBound);
    QCOMPARE(ValueAxisOf(view.get())->labelFormat(), labelFormat);
    QCOMPARE(ValueAxisOf(view.get())->tickCount(), 10);
    QCOMPARE(SeriesOf(view.get())->color(), colour);
    // Starts in the hour unit.
    QCOMPARE(TimeAxisOf(view.get())->format(), QStringLiteral("h:mm"));
    QCOMPARE(TimeAxisOf(view.get())->tickCount(), 7);
    const qint64 span = TimeAxisOf(view.get())->max().toMSecsSinceEpoch() - TimeAxisOf(view.get())->min().toMSecsSinceEpoch();
    QCOMPARE(span, qint64(3600000));
    QCOMPARE(view->chart()->theme(), QChart::ChartThemeDark);
    QVERIFY(!view->chart()->legend()->isVisible());
}

void TestCurveViews::equalTimeNotDrawnTwice()
{
    const QString key = UsePort(QStringLiteral("UT_DUP"), QStringLiteral("_V"));
    VoltageCurveWidget view;
    const qint64 t = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 221.0, t), 0);
    Tick(&view);
    Tick(&view);
    QCOMPARE(SeriesOf(&view)->count(), 1);
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 222.0, t + 5000), 0);
    Tick(&view);
    QCOMPARE(SeriesOf(&view)->count(), 2);
    QCOMPARE(SeriesOf(&view)->at(1), QPointF(t + 5000, 222.0));
}

void TestCurveViews::keepsNewestThousandPoints()
{
    const QString key = UsePort(QStringLiteral("UT_CAP"), QStringLiteral("_P"));
    PowerCurveWidget view;
    const qint64 first = QDateTime::currentMSecsSinceEpoch() - 1001 * 1000;
    for (int i = 0; i < 1001; ++i) {
        QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, i, first + i * 1000), 0);
        Tick(&view);
    }
    QLineSeries *series = SeriesOf(&view);
    QCOMPARE(series->count(), 1000);
    QCOMPARE(series->at(0), QPointF(first + 1000, 1.0));
    QCOMPARE(series->at(999), QPointF(first + 1000 * 1000, 1000.0));
}

void TestCurveViews::peakWidensThenRefitShrinks()
{
    QString key = UsePort(QStringLiteral("UT_PEAK"), QStringLiteral("_V"));
    VoltageCurveWidget view;
    const qint64 t = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 300.0, t), 0);
    Tick(&view); // reads 300: the bound is raised, shown on the next second
    Tick(&view);
    QVERIFY(qAbs(ValueAxisOf(&view)->max() - 485.44) < 0.005);

    // The window now holds a 230 V peak only.
    key = UsePort(QStringLiteral("UT_PEAK"), QStringLiteral("_V"));
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 230.0, t + 1), 0);
    view.OnYMaxTimer();
    Tick(&view);
    QVERIFY2(qAbs(ValueAxisOf(&view)->max() - 372.17) < 0.005, qPrintable(QString::number(ValueAxisOf(&view)->max())));

    key = UsePort(QStringLiteral("UT_PEAK"), QStringLiteral("_V"));
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 100.0, t + 2), 0);
    view.OnYMaxTimer();
    Tick(&view);
    QCOMPARE(ValueAxisOf(&view)->max(), 250.0);

    // A refit over a window without any series leaves the bound alone.
    RealtimeDataMgr::GetInstance()->RemoveSeries(key);
    view.OnYMaxTimer();
    Tick(&view);
    QCOMPARE(ValueAxisOf(&view)->max(), 250.0);
}

void TestCurveViews::currentRefitStaysAtFloor()
{
    const QString key = UsePort(QStringLiteral("UT_AMP"), QStringLiteral("_I"));
    CurrentCurveWidget view;
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 0.5, QDateTime::currentMSecsSinceEpoch()), 0);
    Tick(&view);
    view.OnYMaxTimer();
    Tick(&view);
    QCOMPARE(ValueAxisOf(&view)->max(), 1.0);
}

void TestCurveViews::noCurrentPortDrawsNothing()
{
    const QString key = UsePort(QStringLiteral("UT_NONE"), QStringLiteral("_V"));
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 300.0, QDateTime::currentMSecsSinceEpoch()), 0);
    VoltageCurveWidget view;
    view.Reload();
    QCOMPARE(SeriesOf(&view)->count(), 1);

    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    view.Reload(); // empties the curve
    Tick(&view);
    view.OnYMaxTimer();
    Tick(&view);
    QCOMPARE(SeriesOf(&view)->count(), 0);
    // The 300 V reading raised the bound before the port went away; nothing lowers it now.
    QVERIFY(qAbs(ValueAxisOf(&view)->max() - 485.44) < 0.005);
}

void TestCurveViews::unitSwitchReloadsWindowAndLogs()
{
    const QString key = UsePort(QStringLiteral("UT_UNIT"), QStringLiteral("_V"));
    VoltageCurveWidget view;
    const qint64 hourStart = TimeAxisOf(&view)->min().toMSecsSinceEpoch();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 215.0, hourStart), 0);
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 225.0, now), 0);
    view.Reload();
    QCOMPARE(SeriesOf(&view)->count(), 2);

    view.SetTimeUnit(UnitMinute);
    QCOMPARE(TimeAxisOf(&view)->format(), QStringLiteral("h:mm:ss"));
    const qint64 minuteStart = TimeAxisOf(&view)->min().toMSecsSinceEpoch();
    QCOMPARE(TimeAxisOf(&view)->max().toMSecsSinceEpoch() - minuteStart, qint64(60000));
    QVector<QPointF> expected;
    if (hourStart >= minuteStart)
        expected << QPointF(hourStart, 215.0);
    expected << QPointF(now, 225.0);
    QCOMPARE(SeriesOf(&view)->pointsVector(), expected);

    const auto logged = [] {
        QFile log(GetDataDir() + QStringLiteral("/logs/rotating.txt"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("] voltage:Set time unit=1\r\n");
    };
    // The log is flushed every 3 s.
    QTRY_VERIFY_WITH_TIMEOUT(logged(), 10000);
}

void TestCurveViews::dayUnitShowsReducedPoints()
{
    const QString key = UsePort(QStringLiteral("UT_DAY"), QStringLiteral("_V"));
    VoltageCurveWidget view;
    view.SetTimeUnit(UnitDay);
    const qint64 start = TimeAxisOf(&view)->min().toMSecsSinceEpoch();
    QCOMPARE(TimeAxisOf(&view)->max().toMSecsSinceEpoch() - start, qint64(86400000));
    QCOMPARE(TimeAxisOf(&view)->format(), QStringLiteral("dd-h"));
    // Five readings inside the first ten minutes of the window reduce to their minimum and maximum.
    const double values[] = {220.0, 231.0, 209.0, 225.0, 222.0};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, values[i], start + 1000 + i * 1000), 0);
    Tick(&view);
    QList<TimePoint> reduced;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetPoints(key, start, start + 86400000, true, reduced));
    QCOMPARE(reduced.size(), 2);
    QCOMPARE(SeriesOf(&view)->count(), 2);
    for (int i = 0; i < reduced.size(); ++i)
        QCOMPARE(SeriesOf(&view)->at(i), QPointF(reduced.at(i).msecs, reduced.at(i).value));

    // Without a current port the day curve keeps what it shows.
    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    Tick(&view);
    QCOMPARE(SeriesOf(&view)->count(), 2);
}

QTEST_MAIN(TestCurveViews)
#include "test_curveviews.moc"
