#include "ui/curvewindow.h"

#include <QDateTime>
#include <QtTest>

namespace {

// Local time, or UTC with a Z.
qint64 T(const char *iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    Q_ASSERT(t.isValid());
    return t.toMSecsSinceEpoch();
}

} // namespace

class TestCurveWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_data();
    void window();
    void axisFormat_data();
    void axisFormat();
    void raisedBound_data();
    void raisedBound();
    void refittedBound_data();
    void refittedBound();
    void gaps_data();
    void gaps();
    void valueAxis_data();
    void valueAxis();
};

void TestCurveWindow::window_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    // Local times: the day's steps count from the local midnight.
    const qint64 now = T("2024-03-05T14:03:27.500");
    QTest::newRow("minute, to the next 10 s") << 1 << now << T("2024-03-05T14:02:30") << T("2024-03-05T14:03:30");
    QTest::newRow("hour, to the next 10 min") << 2 << now << T("2024-03-05T13:10:00") << T("2024-03-05T14:10:00");
    QTest::newRow("day, to the next 3 h, back across midnight") << 3 << now << T("2024-03-04T15:00:00")
                                                                << T("2024-03-05T15:00:00");
    QTest::newRow("day, back across a month's end") << 3 << T("2024-03-01T08:00:00") << T("2024-02-29T09:00:00")
                                                    << T("2024-03-01T09:00:00");
    QTest::newRow("day, on a step") << 3 << T("2024-03-01T09:00:00") << T("2024-02-29T09:00:00")
                                    << T("2024-03-01T09:00:00");
    QTest::newRow("day, just past midnight") << 3 << T("2024-03-01T00:00:00.001") << T("2024-02-29T03:00:00")
                                             << T("2024-03-01T03:00:00");
    QTest::newRow("hour, on a whole hour") << 2 << T("2024-03-05T15:00:00") << T("2024-03-05T14:00:00")
                                           << T("2024-03-05T15:00:00");
    QTest::newRow("minute, a second later stays") << 1 << now + 1000 << T("2024-03-05T14:02:30")
                                                  << T("2024-03-05T14:03:30");
    QTest::newRow("minute, past the step moves 10 s") << 1 << T("2024-03-05T14:03:30.001")
                                                      << T("2024-03-05T14:02:40") << T("2024-03-05T14:03:40");
    QTest::newRow("unknown unit counts as minute") << 7 << now << T("2024-03-05T14:02:30") << T("2024-03-05T14:03:30");
}

void TestCurveWindow::window()
{
    QFETCH(int, unit);
    QFETCH(qint64, now);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    const CurveWindow w = CurveWindowFor(unit, now);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.start, Qt::UTC), QDateTime::fromMSecsSinceEpoch(start, Qt::UTC));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.end, Qt::UTC), QDateTime::fromMSecsSinceEpoch(end, Qt::UTC));
    QCOMPARE(w.end - w.start, CurveSpan(unit));
}

void TestCurveWindow::axisFormat_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<qint64>("step");
    QTest::newRow("minute, every 10 s") << 1 << "HH:mm:ss" << 7 << qint64(10000);
    QTest::newRow("hour, every 10 min") << 2 << "HH:mm" << 7 << qint64(600000);
    QTest::newRow("day, every 3 h") << 3 << "HH:mm" << 9 << qint64(3 * 3600000);
    QTest::newRow("other") << 0 << "HH:mm:ss" << 7 << qint64(10000);
}

void TestCurveWindow::axisFormat()
{
    QFETCH(int, unit);
    QFETCH(QString, format);
    QFETCH(int, ticks);
    QFETCH(qint64, step);
    QCOMPARE(CurveTimeFormat(unit), format);
    QCOMPARE(CurveTickCount(unit), ticks);
    QCOMPARE(CurveTickStep(unit), step);
    // The ticks split the window evenly, both ends included.
    QCOMPARE(step * (ticks - 1), CurveSpan(unit));
}

void TestCurveWindow::raisedBound_data()
{
    QTest::addColumn<double>("bound");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("voltage 300 over 220") << 220.0 << 300.0 << 485.44;
    QTest::newRow("reading below the bound") << 485.44 << 300.0 << 485.44;
    QTest::newRow("reading equal to the bound") << 220.0 << 220.0 << 220.0;
    QTest::newRow("current 0.5 under 1") << 1.0 << 0.5 << 1.0;
    QTest::newRow("current 2 over 1") << 1.0 << 2.0 << 3.24;
}

void TestCurveWindow::raisedBound()
{
    QFETCH(double, bound);
    QFETCH(double, value);
    QFETCH(double, expected);
    QVERIFY2(qAbs(RaisedUpperBound(bound, value) - expected) < 0.005,
             qPrintable(QString::number(RaisedUpperBound(bound, value))));
}

void TestCurveWindow::refittedBound_data()
{
    QTest::addColumn<double>("floor");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("expected");
    QTest::newRow("voltage window maximum 230") << 250.0 << 230.0 << 372.17;
    QTest::newRow("voltage window maximum 100") << 250.0 << 100.0 << 250.0;
    QTest::newRow("current window 0.5") << 1.0 << 0.5 << 1.0;
    QTest::newRow("empty window") << 1.0 << 0.0 << 1.0;
    QTest::newRow("power window 10") << 1.0 << 10.0 << 16.18;
}

void TestCurveWindow::refittedBound()
{
    QFETCH(double, floor);
    QFETCH(double, maximum);
    QFETCH(double, expected);
    QVERIFY2(qAbs(RefittedUpperBound(floor, maximum) - expected) < 0.005,
             qPrintable(QString::number(RefittedUpperBound(floor, maximum))));
}

void TestCurveWindow::gaps_data()
{
    QTest::addColumn<bool>("reduced");
    QTest::addColumn<QList<qint64>>("times"); // seconds
    QTest::addColumn<QList<int>>("runs");     // points per run

    QTest::newRow("nothing") << false << QList<qint64>{} << QList<int>{};
    QTest::newRow("every cycle") << false << QList<qint64>{0, 5, 10, 15} << QList<int>{4};
    QTest::newRow("one cycle missed: joined") << false << QList<qint64>{0, 5, 15, 20} << QList<int>{4};
    QTest::newRow("a late cycle: joined") << false << QList<qint64>{0, 5, 17, 22} << QList<int>{4};
    QTest::newRow("two cycles missed: broken") << false << QList<qint64>{0, 5, 20, 25} << QList<int>{2, 2};
    QTest::newRow("16 hours without readings") << false << QList<qint64>{0, 5, 57605, 57610} << QList<int>{2, 2};
    QTest::newRow("two gaps") << false << QList<qint64>{0, 60, 65, 200} << QList<int>{1, 2, 1};
    QTest::newRow("10-minute extremes: joined") << true << QList<qint64>{0, 300, 900, 1500} << QList<int>{4};
    QTest::newRow("10-minute extremes, an empty window: joined") << true << QList<qint64>{0, 1200}
                                                                 << QList<int>{2};
    QTest::newRow("10-minute extremes, two empty windows: broken") << true << QList<qint64>{0, 1800}
                                                                   << QList<int>{1, 1};
}

void TestCurveWindow::gaps()
{
    QFETCH(bool, reduced);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, runs);
    QVector<QPointF> points;
    for (qint64 t : times)
        points.append(QPointF(static_cast<qreal>(t * 1000), static_cast<qreal>(points.size())));
    const QList<QVector<QPointF>> split = SplitAtGaps(points, CurveGapMsecs(reduced));
    QList<int> sizes;
    QVector<QPointF> joined;
    for (const QVector<QPointF> &run : split) {
        sizes.append(run.size());
        joined += run;
    }
    QCOMPARE(sizes, runs);
    QCOMPARE(joined, points);
}

void TestCurveWindow::valueAxis_data()
{
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("most");
    QTest::addColumn<double>("bottom");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("interval");

    const double none = std::numeric_limits<double>::infinity();
    QTest::newRow("228 +- 4 V") << 224.0 << 232.0 << 222.0 << 234.0 << 2.0;
    QTest::newRow("a flat 230 V") << 230.0 << 230.0 << 224.0 << 236.0 << 2.0;
    QTest::newRow("0.5 to 12.7 A") << 0.5 << 12.7 << 0.0 << 14.0 << 2.0;
    QTest::newRow("kept above 0") << 0.01 << 100.0 << 0.0 << 120.0 << 20.0;
    QTest::newRow("small current") << 0.031 << 0.038 << 0.03 << 0.04 << 0.002;
    QTest::newRow("only zeros") << 0.0 << 0.0 << 0.0 << 220.0 << 50.0;
    QTest::newRow("nothing drawn") << none << -none << 0.0 << 220.0 << 50.0;
    QTest::newRow("negative power") << -50.0 << 50.0 << -60.0 << 60.0 << 20.0;
}

void TestCurveWindow::valueAxis()
{
    QFETCH(double, least);
    QFETCH(double, most);
    QFETCH(double, bottom);
    QFETCH(double, top);
    QFETCH(double, interval);
    constexpr int kMaxLabels = 10;
    const ValueAxisFit fit = FitValueAxis(least, most, 220.0, kMaxLabels);
    const QString shown = QStringLiteral("%1..%2 by %3").arg(fit.bottom).arg(fit.top).arg(fit.interval);
    QVERIFY2(qAbs(fit.bottom - bottom) < 1e-9 && qAbs(fit.top - top) < 1e-9 && qAbs(fit.interval - interval) < 1e-12,
             qPrintable(shown));
    // The values inside, on round ticks, few enough to label.
    if (least <= most) {
        QVERIFY(fit.bottom <= least && fit.top >= most);
        QVERIFY((fit.top - fit.bottom) / fit.interval + 1 <= kMaxLabels + 1e-9);
    }
}

QTEST_GUILESS_MAIN(TestCurveWindow)
#include "test_curvewindow.moc"
