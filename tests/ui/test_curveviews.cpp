#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/currentcurvewidget.h"
#include "ui/curvewindow.h"
#include "ui/powercurvewidget.h"
#include "ui/voltagecurvewidget.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QLineSeries>
#include <QTime>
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

// Every segment's points, oldest first, and how many segments have any.
QVector<QPointF> DrawnPoints(QChartView *view)
{
    QVector<QPointF> points;
    for (QAbstractSeries *series : view->chart()->series())
        points += qobject_cast<QLineSeries *>(series)->pointsVector();
    return points;
}

int Runs(QChartView *view)
{
    int runs = 0;
    for (QAbstractSeries *series : view->chart()->series())
        runs += qobject_cast<QLineSeries *>(series)->count() > 0 ? 1 : 0;
    return runs;
}

// The value axes from 0, as the UI settings may have them, for one test.
struct AxesFromZero {
    AxesFromZero() { ConfigMgr::GetInstance()->GetValues()->axesFromZero = true; }
    ~AxesFromZero() { ConfigMgr::GetInstance()->GetValues()->axesFromZero = false; }
    AxesFromZero(const AxesFromZero &) = delete;
    AxesFromZero &operator=(const AxesFromZero &) = delete;
};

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
    void windowEndsNow_data();
    void windowEndsNow();
    void rollingDropsLeftPoints();
    void gapBreaksCurve();
    void fittedAxisFollowsValues();

private:
    TestDataDir m_dataDir;
};

void TestCurveViews::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(GetDataDir()));
    QVERIFY(ConfigMgr::GetInstance()->Load(GetDataDir()));
}

void TestCurveViews::setUp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("upperBound");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("labelFormat");
    QTest::addColumn<double>("tickInterval");
    QTest::newRow("voltage") << "_V" << 220.0 << QColor(90, 160, 255) << "%.0f" << 50.0;
    QTest::newRow("current") << "_I" << 1.0 << QColor(255, 0, 0) << "%.1f" << 0.2;
    QTest::newRow("power") << "_P" << 1.0 << QColor(255, 255, 0) << "%.1f" << 0.2;
}

void TestCurveViews::setUp()
{
    QFETCH(QString, kind);
    QFETCH(double, upperBound);
    QFETCH(QColor, colour);
    QFETCH(QString, labelFormat);
    QFETCH(double, tickInterval);
    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto view = MakeView(kind);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QValueAxis *values = ValueAxisOf(view.get());
    QCOMPARE(values->min(), 0.0);
    QCOMPARE(values->max(), upperBound);
    QCOMPARE(values->labelFormat(), labelFormat);
    QCOMPARE(values->tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(values->tickAnchor(), 0.0);
    QVERIFY(qFuzzyCompare(values->tickInterval(), tickInterval));
    QCOMPARE(SeriesOf(view.get())->color(), colour);
    // Starts in the hour unit, the hour up to the 10 minutes after now.
    QCOMPARE(TimeAxisOf(view.get())->format(), QStringLiteral("HH:mm"));
    QCOMPARE(TimeAxisOf(view.get())->tickCount(), 7);
    const qint64 end = TimeAxisOf(view.get())->max().toMSecsSinceEpoch();
    QVERIFY(end >= before && end < after + 600000);
    const QTime endTime = TimeAxisOf(view.get())->max().time();
    QVERIFY2(endTime.minute() % 10 == 0 && endTime.second() == 0 && endTime.msec() == 0,
             qPrintable(endTime.toString()));
    QCOMPARE(end - TimeAxisOf(view.get())->min().toMSecsSinceEpoch(), qint64(3600000));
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
    const AxesFromZero fromZero;
    QString key = UsePort(QStringLiteral("UT_PEAK"), QStringLiteral("_V"));
    VoltageCurveWidget view;
    // Readings a little in the past: the window ends now, and the next ones are 1 and 2 ms later.
    const qint64 t = QDateTime::currentMSecsSinceEpoch() - 10;
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 300.0, t), 0);
    Tick(&view); // reads 300: the bound is raised, shown on the next second
    Tick(&view);
    QVERIFY(qAbs(ValueAxisOf(&view)->max() - 485.44) < 0.005);
    // The raised axis keeps round ticks: 0, 50, ... 450.
    QCOMPARE(ValueAxisOf(&view)->tickInterval(), 50.0);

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
    const AxesFromZero fromZero;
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
    const AxesFromZero fromZero;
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
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 215.0, now - 1800000), 0);
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 225.0, now - 20000), 0);
    VoltageCurveWidget view;
    view.Reload();
    const QPointF older(now - 1800000, 215.0);
    const QPointF newer(now - 20000, 225.0);
    // Half an hour apart: not joined.
    QCOMPARE(DrawnPoints(&view), QVector<QPointF>({older, newer}));
    QCOMPARE(Runs(&view), 2);

    view.SetTimeUnit(UnitMinute);
    QCOMPARE(TimeAxisOf(&view)->format(), QStringLiteral("HH:mm:ss"));
    const qint64 minuteStart = TimeAxisOf(&view)->min().toMSecsSinceEpoch();
    QCOMPARE(TimeAxisOf(&view)->max().toMSecsSinceEpoch() - minuteStart, qint64(60000));
    QCOMPARE(DrawnPoints(&view), QVector<QPointF>({newer}));
    QCOMPARE(view.chart()->series().size(), 1);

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
    QCOMPARE(TimeAxisOf(&view)->format(), QStringLiteral("HH:mm"));
    // Five readings within ten minutes, twenty hours ago, reduce to their minimum and maximum.
    const qint64 first = QDateTime::currentMSecsSinceEpoch() - 20 * 3600000;
    const double values[] = {220.0, 231.0, 209.0, 225.0, 222.0};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, values[i], first + i * 1000), 0);
    Tick(&view);
    const qint64 start = TimeAxisOf(&view)->min().toMSecsSinceEpoch();
    QCOMPARE(TimeAxisOf(&view)->max().toMSecsSinceEpoch() - start, qint64(86400000));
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

// Whatever the store holds within the span that ends now is drawn, however
// long before the view was made; older points are not.
void TestCurveViews::windowEndsNow_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QList<qint64>>("ages"); // ms before now, oldest first
    QTest::addColumn<int>("shown");          // the newest that many
    QTest::newRow("minute") << int(UnitMinute) << QList<qint64>{90000, 61000, 45000, 5000} << 2;
    QTest::newRow("hour, history older than the view")
        << int(UnitHour) << QList<qint64>{2 * 3600000, 3700000, 3000000, 600000, 1000} << 3;
    QTest::newRow("day, yesterday's evening")
        << int(UnitDay) << QList<qint64>{30 * 3600000LL, 25 * 3600000LL, 20 * 3600000LL, 12 * 3600000LL, 3600000}
        << 3;
    QTest::newRow("hour, nothing recent") << int(UnitHour) << QList<qint64>{5 * 3600000LL, 4000000} << 0;
}

void TestCurveViews::windowEndsNow()
{
    QFETCH(int, unit);
    QFETCH(QList<qint64>, ages);
    QFETCH(int, shown);
    const QString key = UsePort(QStringLiteral("UT_ROLL"), QStringLiteral("_P"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVector<QPointF> expected;
    for (int i = 0; i < ages.size(); ++i) {
        QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 100.0 + i, now - ages.at(i)), 0);
        if (i >= ages.size() - shown)
            expected << QPointF(now - ages.at(i), 100.0 + i);
    }
    PowerCurveWidget view;
    view.SetTimeUnit(static_cast<TimeUnit>(unit));
    QCOMPARE(DrawnPoints(&view), expected);
    const qint64 end = TimeAxisOf(&view)->max().toMSecsSinceEpoch();
    QVERIFY(end >= now && end < QDateTime::currentMSecsSinceEpoch() + CurveTickStep(unit));
    QCOMPARE(end - TimeAxisOf(&view)->min().toMSecsSinceEpoch(), CurveSpan(unit));
}

// The minute's window moves on with the clock and lets go of what falls out of it.
void TestCurveViews::rollingDropsLeftPoints()
{
    const QString key = UsePort(QStringLiteral("UT_LEFT"), QStringLiteral("_I"));
    const CurveWindow window = CurveWindowFor(UnitMinute, QDateTime::currentMSecsSinceEpoch());
    // At the window's start, so the window of the next 10 s step no longer holds it.
    const qint64 first = window.start + 500;
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 1.0, first), 0);
    CurrentCurveWidget view;
    view.SetTimeUnit(UnitMinute);
    QCOMPARE(SeriesOf(&view)->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() > window.end, 15000);
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 2.0, first + 10000), 0);
    Tick(&view);
    QCOMPARE(SeriesOf(&view)->count(), 1);
    QCOMPARE(SeriesOf(&view)->at(0).y(), 2.0);
    QCOMPARE(TimeAxisOf(&view)->min().toMSecsSinceEpoch(), window.start + 10000);
}

// Two polling periods without a reading break the curve, live and on reload;
// one missed reading does not.
void TestCurveViews::gapBreaksCurve()
{
    const QString key = UsePort(QStringLiteral("UT_GAP"), QStringLiteral("_V"));
    const qint64 t = QDateTime::currentMSecsSinceEpoch() - 60000;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (qint64 at : {t, t + 5000, t + 15000}) // one cycle missed
        QCOMPARE(store->AppendPoint(key, 230.0, at), 0);
    VoltageCurveWidget view;
    view.Reload();
    QCOMPARE(Runs(&view), 1);

    // The next reading 20 s later: a new segment.
    QCOMPARE(store->AppendPoint(key, 231.0, t + 35000), 0);
    Tick(&view);
    QCOMPARE(Runs(&view), 2);
    QCOMPARE(qobject_cast<QLineSeries *>(view.chart()->series().at(1))->pointsVector(),
             QVector<QPointF>({QPointF(t + 35000, 231.0)}));
    QCOMPARE(qobject_cast<QLineSeries *>(view.chart()->series().at(1))->color(), SeriesOf(&view)->color());
    QCOMPARE(store->AppendPoint(key, 232.0, t + 40000), 0);
    Tick(&view);
    QCOMPARE(Runs(&view), 2);

    // Reloaded, the same two runs.
    view.Reload();
    QCOMPARE(Runs(&view), 2);
    QCOMPARE(DrawnPoints(&view).size(), 5);
    QCOMPARE(SeriesOf(&view)->count(), 3);
}

// The value axis around what is drawn, on round ticks; another meter's
// values rescale it at once.
void TestCurveViews::fittedAxisFollowsValues()
{
    QString key = UsePort(QStringLiteral("UT_FIT_A"), QStringLiteral("_V"));
    const qint64 t = QDateTime::currentMSecsSinceEpoch() - 30000;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const double volts[] = {228.0, 232.0, 224.0, 229.0};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(store->AppendPoint(key, volts[i], t + i * 5000), 0);
    VoltageCurveWidget view;
    view.Reload();
    QValueAxis *axis = ValueAxisOf(&view);
    QCOMPARE(axis->min(), 222.0);
    QCOMPARE(axis->max(), 234.0);
    QCOMPARE(axis->tickInterval(), 2.0);
    QCOMPARE(axis->tickAnchor(), 222.0);

    // A higher reading widens it on the next second, not clipped meanwhile.
    QCOMPARE(store->AppendPoint(key, 260.0, t + 20000), 0);
    Tick(&view);
    QVERIFY(axis->max() >= 260.0);
    QVERIFY(axis->min() <= 224.0);

    // Another meter, another range, without waiting for a refit.
    key = UsePort(QStringLiteral("UT_FIT_B"), QStringLiteral("_V"));
    QCOMPARE(store->AppendPoint(key, 110.0, t), 0);
    QCOMPARE(store->AppendPoint(key, 120.0, t + 5000), 0);
    view.Reload();
    QCOMPARE(axis->min(), 108.0);
    QCOMPARE(axis->max(), 122.0);

    // From 0, as set in the UI settings.
    const AxesFromZero fromZero;
    view.Reload();
    QCOMPARE(axis->min(), 0.0);
    QVERIFY(axis->max() >= 120.0);
}

QTEST_MAIN(TestCurveViews)
#include "test_curveviews.moc"
