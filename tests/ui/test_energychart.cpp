#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/barlabels.h"
#include "support/testdatadir.h"
#include "ui/energycategories.h"
#include "ui/energycolumnchart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QValueAxis>
#include <QtTest>

using namespace QtCharts;

namespace {

QBarSeries *ShownSeries(QChartView *view)
{
    const auto series = view->chart()->series();
    return series.size() == 1 ? qobject_cast<QBarSeries *>(series.first()) : nullptr;
}

QList<double> BarsOf(QChartView *view)
{
    QList<double> bars;
    QBarSet *set = ShownSeries(view)->barSets().value(0);
    for (int i = 0; i < set->count(); ++i)
        bars << set->at(i);
    return bars;
}

QStringList CategoriesOf(QChartView *view)
{
    return qobject_cast<QBarCategoryAxis *>(view->chart()->axes(Qt::Horizontal).value(0))->categories();
}

double AxisMaxOf(QChartView *view)
{
    return qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).value(0))->max();
}

} // namespace

class TestEnergyChart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dayLabels();
    void monthLabelsAndKeys_data();
    void monthLabelsAndKeys();
    void axisBound_data();
    void axisBound();
    void constructionShowsZeroDays();
    void dayBarsInKwh();
    void monthBarsFromSums();
    void sameSpanDoesNothing();
    void noCurrentPortAllZero();
    void barLabelsShareDecimals_data();
    void barLabelsShareDecimals();

private:
    TestDataDir m_dataDir;
    int m_today = 0;
};

void TestEnergyChart::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    m_today = EnergyDbMgr::CurrentDayNumber();
}

void TestEnergyChart::dayLabels()
{
    const QStringList expected{"20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "01", "02", "03", "04", "05"};
    QCOMPARE(FifteenDayLabels(QDate(2024, 3, 5)), expected);
    const QStringList names = FifteenDayNames(QDate(2024, 1, 3));
    QCOMPARE(names.size(), 15);
    QCOMPARE(names.first(), QStringLiteral("2023-12-20"));
    QCOMPARE(names.last(), QStringLiteral("2024-01-03"));
    QCOMPARE(DateOfDayNumber(0), QDate(1970, 1, 1));
    QCOMPARE(DateOfDayNumber(19787), QDate(2024, 3, 5));
}

void TestEnergyChart::monthLabelsAndKeys_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("March 2024") << QDate(2024, 3, 31)
                                << QStringList{"04", "05", "06", "07", "08", "09", "10", "11", "12", "01", "02", "03"}
                                << QStringList{"2023-04", "2023-05", "2023-06", "2023-07", "2023-08", "2023-09",
                                               "2023-10", "2023-11", "2023-12", "2024-01", "2024-02", "2024-03"};
    QTest::newRow("December 2023") << QDate(2023, 12, 1)
                                   << QStringList{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}
                                   << QStringList{"2023-01", "2023-02", "2023-03", "2023-04", "2023-05", "2023-06",
                                                  "2023-07", "2023-08", "2023-09", "2023-10", "2023-11", "2023-12"};
}

void TestEnergyChart::monthLabelsAndKeys()
{
    QFETCH(QDate, today);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, keys);
    QCOMPARE(TwelveMonthLabels(today), labels);
    QCOMPARE(TwelveMonthKeys(today), keys);
}

void TestEnergyChart::axisBound_data()
{
    QTest::addColumn<double>("largest");
    QTest::addColumn<int>("bound");
    QTest::newRow("nothing") << 0.0 << 10;
    QTest::newRow("5 kWh") << 5.0 << 10;
    QTest::newRow("6.18 kWh reaches 10") << 6.18 << 10;
    QTest::newRow("7 kWh") << 7.0 << 11;
    QTest::newRow("100 kWh") << 100.0 << 161;
}

void TestEnergyChart::axisBound()
{
    QFETCH(double, largest);
    QFETCH(int, bound);
    QCOMPARE(EnergyAxisUpperBound(largest), bound);
}

void TestEnergyChart::constructionShowsZeroDays()
{
    SerialPortMgr::GetInstance()->SetCurrentPort(QStringLiteral("UT_CTOR"));
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(QStringLiteral("UT_CTOR"), 5000, m_today);
    EnergyColumnChart chart;
    QCOMPARE(BarsOf(&chart), QList<double>() << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0);
    QCOMPARE(ShownSeries(&chart)->barSets().first()->label(), QStringLiteral("15Day"));
    QCOMPARE(CategoriesOf(&chart), FifteenDayLabels(DateOfDayNumber(m_today)));
    QCOMPARE(AxisMaxOf(&chart), 10.0);
    // The chart draws the bar and category labels itself.
    QVERIFY(!ShownSeries(&chart)->isLabelsVisible());
    QVERIFY(!chart.chart()->axes(Qt::Horizontal).value(0)->labelsVisible());
}

void TestEnergyChart::dayBarsInKwh()
{
    const QString port = QStringLiteral("UT_DAYS");
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    db->UpsertDayEnergy(port, 1234, m_today);
    db->UpsertDayEnergy(port, 100000, m_today - 14);
    db->UpsertDayEnergy(port, 999999, m_today - 15); // outside the 15 days
    SerialPortMgr::GetInstance()->SetCurrentPort(port);
    EnergyColumnChart chart;
    chart.Reload();
    const QList<double> bars = BarsOf(&chart);
    QCOMPARE(bars.size(), 15);
    QCOMPARE(bars.first(), 100.0);
    QCOMPARE(bars.last(), 1.234);
    for (int i = 1; i < 14; ++i)
        QCOMPARE(bars.at(i), 0.0);
    QCOMPARE(AxisMaxOf(&chart), 161.0);
    auto *values = qobject_cast<QValueAxis *>(chart.chart()->axes(Qt::Vertical).value(0));
    QCOMPARE(values->tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(values->tickInterval(), 20.0);
    QCOMPARE(values->labelFormat(), QStringLiteral("%.0f"));

    // Hovering a bar names its day and its exact value; leaving it clears the tip.
    QBarSet *set = ShownSeries(&chart)->barSets().first();
    emit ShownSeries(&chart)->hovered(true, 14, set);
    QCOMPARE(chart.toolTip(), DateOfDayNumber(m_today).toString(Qt::ISODate) + QStringLiteral(": 1.234 kWh"));
    emit ShownSeries(&chart)->hovered(true, 0, set);
    QCOMPARE(chart.toolTip(), DateOfDayNumber(m_today - 14).toString(Qt::ISODate) + QStringLiteral(": 100.000 kWh"));
    emit ShownSeries(&chart)->hovered(false, 0, set);
    QVERIFY(chart.toolTip().isEmpty());
}

void TestEnergyChart::monthBarsFromSums()
{
    const QString port = QStringLiteral("UT_MONTHS");
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const QDate today = DateOfDayNumber(m_today);
    const int firstOfMonth = m_today - (today.day() - 1);
    db->UpsertDayEnergy(port, 7000, firstOfMonth);
    db->UpsertDayEnergy(port, 1500, firstOfMonth - 1); // the last two days of the previous month
    db->UpsertDayEnergy(port, 1000, firstOfMonth - 2);
    SerialPortMgr::GetInstance()->SetCurrentPort(port);
    EnergyColumnChart chart;
    chart.SetSpan(SpanOneYear);
    QCOMPARE(ShownSeries(&chart)->barSets().first()->label(), QStringLiteral("OneYear"));
    QCOMPARE(CategoriesOf(&chart), TwelveMonthLabels(today));
    const QList<double> bars = BarsOf(&chart);
    QCOMPARE(bars.size(), 12);
    QCOMPARE(bars.at(11), 7.0);
    QCOMPARE(bars.at(10), 2.5);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(bars.at(i), 0.0);
    QCOMPARE(AxisMaxOf(&chart), 11.0);
    emit ShownSeries(&chart)->hovered(true, 10, ShownSeries(&chart)->barSets().first());
    QCOMPARE(chart.toolTip(), TwelveMonthKeys(today).at(10) + QStringLiteral(": 2.500 kWh"));

    chart.SetSpan(SpanFifteenDays);
    QCOMPARE(BarsOf(&chart).size(), 15);
    QCOMPARE(ShownSeries(&chart)->barSets().first()->label(), QStringLiteral("15Day"));
    QCOMPARE(CategoriesOf(&chart), FifteenDayLabels(today));
}

void TestEnergyChart::sameSpanDoesNothing()
{
    SerialPortMgr::GetInstance()->SetCurrentPort(QStringLiteral("UT_SAME"));
    EnergyColumnChart chart;
    QBarSeries *before = ShownSeries(&chart);
    chart.SetSpan(SpanFifteenDays);
    QCOMPARE(ShownSeries(&chart), before);
    chart.Reload();
    QVERIFY(ShownSeries(&chart) != nullptr);
    QCOMPARE(BarsOf(&chart).size(), 15);
}

void TestEnergyChart::noCurrentPortAllZero()
{
    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    EnergyColumnChart chart;
    chart.Reload();
    for (double bar : BarsOf(&chart))
        QCOMPARE(bar, 0.0);
    QCOMPARE(AxisMaxOf(&chart), 10.0);
    chart.SetSpan(SpanOneYear);
    QCOMPARE(BarsOf(&chart).size(), 12);
    for (double bar : BarsOf(&chart))
        QCOMPARE(bar, 0.0);
}

// The newest bars' energies (watt-hours, the rest nothing), their labels and
// the values their tooltips give: one chart, one number of decimals, each
// label its tooltip's value rounded.
void TestEnergyChart::barLabelsShareDecimals_data()
{
    QTest::addColumn<int>("span");
    QTest::addColumn<QVector<int>>("bars");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("nothing");
    QTest::addColumn<QStringList>("tips");
    QTest::newRow("days of 13, 7.76 and 0.033 kWh")
        << int(SpanFifteenDays) << QVector<int>{13000, 7760, 33} << QStringList{"13.00", "7.76", "0.03"} << "0.00"
        << QStringList{"13.000", "7.760", "0.033"};
    QTest::newRow("a day's half hundredth rounds up")
        << int(SpanFifteenDays) << QVector<int>{2675, 1005, 12} << QStringList{"2.68", "1.01", "0.01"} << "0.00"
        << QStringList{"2.675", "1.005", "0.012"};
    QTest::newRow("months in whole kWh") << int(SpanOneYear) << QVector<int>{270220, 45310}
                                         << QStringList{"270", "45"} << "0" << QStringList{"270.220", "45.310"};
    QTest::newRow("a month just begun") << int(SpanOneYear) << QVector<int>{270220, 5}
                                        << QStringList{"270.22", "0.01"} << "0.00"
                                        << QStringList{"270.220", "0.005"};
}

void TestEnergyChart::barLabelsShareDecimals()
{
    QFETCH(int, span);
    QFETCH(QVector<int>, bars);
    QFETCH(QStringList, labels);
    QFETCH(QString, nothing);
    QFETCH(QStringList, tips);
    const QString port = QStringLiteral("UT_LABELS_") + QString::fromLatin1(QTest::currentDataTag());
    const QDate today = DateOfDayNumber(m_today);
    const int count = span == SpanOneYear ? 12 : 15;
    for (int i = 0; i < bars.size(); ++i) {
        const int bar = count - bars.size() + i;
        const int day = span == SpanOneYear
                            ? m_today - static_cast<int>(TwelveMonthFirstDay(today, bar).daysTo(today))
                            : m_today - (count - 1 - bar);
        QVERIFY(EnergyDbMgr::GetInstance()->UpsertDayEnergy(port, bars.at(i), day));
    }
    SerialPortMgr::GetInstance()->SetCurrentPort(port);
    EnergyColumnChart chart;
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.SetSpan(static_cast<EnergySpan>(span));
    chart.Reload();
    QCoreApplication::processEvents();

    QStringList expected;
    for (int i = 0; i < count - labels.size(); ++i)
        expected << nothing;
    expected << labels;
    QCOMPARE(BarLabelsOf(&chart), expected);
    QBarSet *set = ShownSeries(&chart)->barSets().first();
    for (int i = 0; i < tips.size(); ++i) {
        emit ShownSeries(&chart)->hovered(true, count - tips.size() + i, set);
        QVERIFY2(chart.toolTip().endsWith(QStringLiteral(": ") + tips.at(i) + QStringLiteral(" kWh")),
                 qPrintable(chart.toolTip()));
    }
}

QTEST_MAIN(TestEnergyChart)
#include "test_energychart.moc"
