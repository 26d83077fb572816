#include "ui/charttick.h"

#include <QtTest>

class TestChartTick : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void interval_data();
    void interval();
    void barLabel_data();
    void barLabel();
};

// The axis tops the views compute (0.618 headroom over a peak, the bound
// floors, the energy bounds) and the steps they get.
void TestChartTick::interval_data()
{
    QTest::addColumn<double>("top");
    QTest::addColumn<int>("maxLabels");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("labels");
    QTest::addColumn<QString>("format");

    QTest::newRow("voltage at rest, 220") << 220.0 << 10 << 50.0 << 5 << "%.0f";
    QTest::newRow("voltage floor, 250") << 250.0 << 10 << 50.0 << 6 << "%.0f";
    QTest::newRow("voltage peak 230, 372.17") << 372.17 << 10 << 50.0 << 8 << "%.0f";
    QTest::newRow("voltage peak 300, 485.44") << 485.44 << 10 << 50.0 << 10 << "%.0f";
    QTest::newRow("current floor, 1") << 1.0 << 10 << 0.2 << 6 << "%.1f";
    QTest::newRow("current 12.16 A, 19.68") << 19.68 << 10 << 2.0 << 10 << "%.0f";
    QTest::newRow("power 2466 W, 3990.3") << 3990.3 << 10 << 500.0 << 8 << "%.0f";
    QTest::newRow("power 10 W, 16.18") << 16.18 << 10 << 2.0 << 9 << "%.0f";
    QTest::newRow("energy floor, 10") << 10.0 << 10 << 2.0 << 6 << "%.0f";
    QTest::newRow("energy 1170 kWh year, 1893") << 1893.0 << 10 << 200.0 << 10 << "%.0f";
    QTest::newRow("exact fit, 9 steps of 1") << 9.0 << 10 << 1.0 << 10 << "%.0f";
    QTest::newRow("one past the fit, 20") << 20.0 << 10 << 5.0 << 5 << "%.0f";
    QTest::newRow("tenths that land below whole, 0.9") << 0.9 << 10 << 0.1 << 10 << "%.1f";
    QTest::newRow("small, 0.068") << 0.068 << 10 << 0.01 << 7 << "%.2f";
    QTest::newRow("tiny, 0.0042") << 0.0042 << 10 << 0.0005 << 9 << "%.4f";
    QTest::newRow("fewer labels, 250 in 4") << 250.0 << 4 << 100.0 << 3 << "%.0f";
    QTest::newRow("empty range") << 0.0 << 10 << 1.0 << 1 << "%.0f";
    QTest::newRow("negative top") << -5.0 << 10 << 1.0 << 1 << "%.0f";
    QTest::newRow("infinite top") << qInf() << 10 << 1.0 << 1 << "%.0f";
}

void TestChartTick::interval()
{
    QFETCH(double, top);
    QFETCH(int, maxLabels);
    QFETCH(double, interval);
    QFETCH(int, labels);
    QFETCH(QString, format);
    const double found = NiceTickInterval(top, maxLabels);
    QVERIFY2(qFuzzyCompare(found, interval), qPrintable(QString::number(found, 'g', 17)));
    QCOMPARE(TickLabelCount(top, found), labels);
    QCOMPARE(FixedLabelFormat(TickDecimals(found)), format);
}

void TestChartTick::barLabel_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("today's small value") << 0.042 << "0.042";
    QTest::newRow("just below 1") << 0.9996 << "1.000";
    QTest::newRow("units") << 1.5 << "1.50";
    QTest::newRow("tens") << 45.678 << "45.7";
    QTest::newRow("hundreds") << 123.456 << "123";
    QTest::newRow("year of 1170 kWh") << 1170.0 << "1170";
    QTest::newRow("year rounded") << 1234.567 << "1235";
    QTest::newRow("large year, no exponent") << 123456.0 << "123456";
    QTest::newRow("nothing that day") << 0.0 << "0";
    QTest::newRow("a meter running back") << -2.5 << "-2.50";
}

void TestChartTick::barLabel()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(BarLabelText(value), text);
}

QTEST_GUILESS_MAIN(TestChartTick)
#include "test_charttick.moc"
