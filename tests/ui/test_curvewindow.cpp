#include "ui/curvewindow.h"

#include <QDateTime>
#include <QtTest>

namespace {

qint64 T(const char *isoUtc)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODateWithMs);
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
};

void TestCurveWindow::window_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    const qint64 now = T("2024-03-05T14:03:27.500Z");
    QTest::newRow("minute") << 1 << now << T("2024-03-05T14:02:27.500Z") << now;
    QTest::newRow("hour") << 2 << now << T("2024-03-05T13:03:27.500Z") << now;
    QTest::newRow("day, back across midnight") << 3 << now << T("2024-03-04T14:03:27.500Z") << now;
    QTest::newRow("day, back across a month's end") << 3 << T("2024-03-01T08:00:00Z") << T("2024-02-29T08:00:00Z")
                                                    << T("2024-03-01T08:00:00Z");
    QTest::newRow("hour, on a whole hour") << 2 << T("2024-03-05T15:00:00Z") << T("2024-03-05T14:00:00Z")
                                           << T("2024-03-05T15:00:00Z");
    QTest::newRow("minute, a second later moves a second") << 1 << now + 1000 << T("2024-03-05T14:02:28.500Z")
                                                           << now + 1000;
    QTest::newRow("unknown unit counts as minute") << 7 << now << T("2024-03-05T14:02:27.500Z") << now;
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
    QTest::newRow("minute, every 10 s") << 1 << "h:mm:ss" << 7 << qint64(10000);
    QTest::newRow("hour, every 10 min") << 2 << "h:mm" << 7 << qint64(600000);
    QTest::newRow("day, every 4 h") << 3 << "h:mm" << 7 << qint64(4 * 3600000);
    QTest::newRow("other") << 0 << "h:mm:ss" << 7 << qint64(10000);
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

QTEST_GUILESS_MAIN(TestCurveWindow)
#include "test_curvewindow.moc"
