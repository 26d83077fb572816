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
    QTest::addColumn<qint64>("creation");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    const qint64 c = T("2024-03-05T14:03:27.500Z");
    QTest::newRow("hour, ten minutes after start") << 2 << c << c + 600000 << T("2024-03-05T14:00:00Z")
                                                   << T("2024-03-05T15:00:00Z");
    QTest::newRow("hour, two hours after start") << 2 << c << c + 7200000 << T("2024-03-05T15:10:00Z")
                                                 << T("2024-03-05T16:10:00Z");
    QTest::newRow("hour, last young moment") << 2 << c << c + 3599999 << T("2024-03-05T14:00:00Z")
                                             << T("2024-03-05T15:00:00Z");
    QTest::newRow("hour, first old moment") << 2 << c << c + 3600000 << T("2024-03-05T14:10:00Z")
                                            << T("2024-03-05T15:10:00Z");
    QTest::newRow("minute, half a minute after start") << 1 << c << c + 30000 << T("2024-03-05T14:03:20Z")
                                                       << T("2024-03-05T14:04:20Z");
    QTest::newRow("minute, last young moment") << 1 << c << c + 59999 << T("2024-03-05T14:03:20Z")
                                               << T("2024-03-05T14:04:20Z");
    QTest::newRow("minute, first old moment") << 1 << c << c + 60000 << T("2024-03-05T14:03:30Z")
                                              << T("2024-03-05T14:04:30Z");
    QTest::newRow("minute, five minutes after start") << 1 << c << c + 300000 << T("2024-03-05T14:07:30Z")
                                                      << T("2024-03-05T14:08:30Z");
    QTest::newRow("day, three hours after start") << 3 << c << c + 3 * 3600000 << T("2024-03-05T14:00:00Z")
                                                  << T("2024-03-06T14:00:00Z");
    QTest::newRow("day at 14:35, two days after start")
        << 3 << T("2024-03-03T09:00:00Z") << T("2024-03-05T14:35:00Z") << T("2024-03-04T16:00:00Z")
        << T("2024-03-05T16:00:00Z");
    QTest::newRow("clock before creation") << 2 << c << c - 1 << qint64(0) << qint64(3600000);
    QTest::newRow("unknown unit counts as minute") << 7 << c << c + 300000 << T("2024-03-05T14:07:30Z")
                                                   << T("2024-03-05T14:08:30Z");
}

void TestCurveWindow::window()
{
    QFETCH(int, unit);
    QFETCH(qint64, creation);
    QFETCH(qint64, now);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    const CurveWindow w = CurveWindowFor(unit, creation, now);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.start, Qt::UTC), QDateTime::fromMSecsSinceEpoch(start, Qt::UTC));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(w.end, Qt::UTC), QDateTime::fromMSecsSinceEpoch(end, Qt::UTC));
}

void TestCurveWindow::axisFormat_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("ticks");
    QTest::newRow("minute") << 1 << "h:mm:ss" << 7;
    QTest::newRow("hour") << 2 << "h:mm" << 7;
    QTest::newRow("day") << 3 << "dd-h" << 13;
    QTest::newRow("other") << 0 << "h:mm:ss" << 7;
}

void TestCurveWindow::axisFormat()
{
    QFETCH(int, unit);
    QFETCH(QString, format);
    QFETCH(int, ticks);
    QCOMPARE(CurveTimeFormat(unit), format);
    QCOMPARE(CurveTickCount(unit), ticks);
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
