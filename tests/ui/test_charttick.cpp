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

// A chart's bars (watt-hours), the decimals all their labels share, and the labels.
void TestChartTick::barLabel_data()
{
    QTest::addColumn<QVector<qint64>>("bars");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("days beside today's start") << QVector<qint64>{13000, 7760, 33} << 2
                                               << QStringList{"13.00", "7.76", "0.03"};
    QTest::newRow("today's 42 Wh among 45 kWh days") << QVector<qint64>{45037, 0, 42} << 2
                                                     << QStringList{"45.04", "0.00", "0.04"};
    QTest::newRow("whole months") << QVector<qint64>{270220, 310499, 500} << 0
                                  << QStringList{"270", "310", "1"};
    QTest::newRow("half a count rounds away from zero, not as its double")
        << QVector<qint64>{2675, 1005, 12} << 2 << QStringList{"2.68", "1.01", "0.01"};
    QTest::newRow("just below half a unit needs a decimal") << QVector<qint64>{499, 1000} << 1
                                                           << QStringList{"0.5", "1.0"};
    QTest::newRow("one watt-hour, three decimals at most") << QVector<qint64>{1, 2500} << 3
                                                          << QStringList{"0.001", "2.500"};
    QTest::newRow("rounding carries into the whole part") << QVector<qint64>{9996, 40} << 2
                                                         << QStringList{"10.00", "0.04"};
    QTest::newRow("large year, no exponent") << QVector<qint64>{123456789} << 0 << QStringList{"123457"};
    QTest::newRow("nothing at all") << QVector<qint64>{0, 0} << 0 << QStringList{"0", "0"};
    QTest::newRow("a meter running back") << QVector<qint64>{-2500, -40, 300} << 2
                                          << QStringList{"-2.50", "-0.04", "0.30"};
}

void TestChartTick::barLabel()
{
    QFETCH(QVector<qint64>, bars);
    QFETCH(int, decimals);
    QFETCH(QStringList, labels);
    QCOMPARE(BarLabelDecimals(bars), decimals);
    QStringList texts;
    for (const qint64 bar : bars)
        texts << BarLabelText(bar, decimals);
    QCOMPARE(texts, labels);
}

QTEST_GUILESS_MAIN(TestChartTick)
#include "test_charttick.moc"
