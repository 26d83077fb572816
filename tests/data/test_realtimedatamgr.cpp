#include "data/realtimedatamgr.h"

#include "base/logger.h"
#include "support/testdatadir.h"

#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>

Q_DECLARE_METATYPE(QVector<qint64>)
Q_DECLARE_METATYPE(QVector<double>)

namespace {

const QString kKey = QStringLiteral("COM3_V");
constexpr qint64 kT0 = Q_INT64_C(1700000000000);
constexpr qint64 kMinute = 60000;

RealtimeDataMgr *Store()
{
    return RealtimeDataMgr::GetInstance();
}

// A fresh series at kKey holding the given points (times relative to kT0).
void FillSeries(const QVector<qint64> &offsets, const QVector<double> &values)
{
    Store()->RemoveSeries(kKey);
    QVERIFY(Store()->AddSeries(kKey));
    for (int i = 0; i < offsets.size(); ++i)
        QCOMPARE(Store()->AppendPoint(kKey, values.at(i), kT0 + offsets.at(i)), 0);
}

void FillEvenly(int count, qint64 stepMsecs)
{
    Store()->RemoveSeries(kKey);
    QVERIFY(Store()->AddSeries(kKey));
    for (int i = 0; i < count; ++i)
        QCOMPARE(Store()->AppendPoint(kKey, i, kT0 + i * stepMsecs), 0);
}

QList<TimePoint> AllPoints()
{
    QList<TimePoint> points;
    Store()->GetPoints(kKey, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), false, points);
    return points;
}

QVector<qint64> Offsets(const QList<TimePoint> &points)
{
    QVector<qint64> offsets;
    for (const TimePoint &p : points)
        offsets.append(p.msecs - kT0);
    return offsets;
}

QVector<qint64> EveryStep(int count, qint64 step, qint64 from = 0)
{
    QVector<qint64> offsets;
    for (int i = 0; i < count; ++i)
        offsets.append(from + i * step);
    return offsets;
}

QVector<double> Rising(int count)
{
    QVector<double> values;
    for (int i = 0; i < count; ++i)
        values.append(i);
    return values;
}

} // namespace

class TestRealtimeDataMgr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void addAndRemoveSeries();
    void appendPointStatus_data();
    void appendPointStatus();
    void appendKeepsNewestPoints_data();
    void appendKeepsNewestPoints();
    void getLatest();
    void getMaxInRange_data();
    void getMaxInRange();
    void getPointsWindow_data();
    void getPointsWindow();
    void getPointsReduced_data();
    void getPointsReduced();
    void dayOfReadingsReducesToTwoPointsPerWindow();
    void getPointsLogsItsTexts();
    void alarmFlags();
    void concurrentAppendAndRead();

private:
    TestDataDir m_dataDir;
};

void TestRealtimeDataMgr::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(m_dataDir.MeterDir()));
}

void TestRealtimeDataMgr::cleanup()
{
    Store()->RemoveSeries(kKey);
}

void TestRealtimeDataMgr::addAndRemoveSeries()
{
    QVERIFY(!Store()->AddSeries(QString()));
    QCOMPARE(Store()->AppendPoint(QString(), 1, kT0), -1);

    QVERIFY(Store()->AddSeries(kKey));
    QCOMPARE(Store()->AppendPoint(kKey, 5, kT0), 0);
    // A second add keeps the existing series and its points.
    QVERIFY(!Store()->AddSeries(kKey));
    QCOMPARE(AllPoints().size(), 1);

    QVERIFY(Store()->RemoveSeries(kKey));
    QCOMPARE(Store()->AppendPoint(kKey, 5, kT0 + 1), -1);
    QVERIFY(Store()->RemoveSeries(kKey));
    // Re-created empty, with its last time back at 0.
    QVERIFY(Store()->AddSeries(kKey));
    QCOMPARE(Store()->AppendPoint(kKey, 5, kT0 - 1), 0);
}

void TestRealtimeDataMgr::appendPointStatus_data()
{
    QTest::addColumn<QVector<qint64>>("before");
    QTest::addColumn<bool>("addSeries");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<int>("status");

    QTest::newRow("never added") << QVector<qint64>{} << false << kT0 << -1;
    QTest::newRow("first point") << QVector<qint64>{} << true << kT0 << 0;
    QTest::newRow("later") << QVector<qint64>{kT0} << true << kT0 + 1 << 0;
    QTest::newRow("same time") << QVector<qint64>{kT0} << true << kT0 << -3;
    QTest::newRow("earlier") << QVector<qint64>{kT0, kT0 + 10} << true << kT0 + 5 << -3;
    QTest::newRow("zero on a new series") << QVector<qint64>{} << true << qint64(0) << -3;
    QTest::newRow("before 1970 on a new series") << QVector<qint64>{} << true << qint64(-1) << -3;
}

void TestRealtimeDataMgr::appendPointStatus()
{
    QFETCH(QVector<qint64>, before);
    QFETCH(bool, addSeries);
    QFETCH(qint64, msecs);
    QFETCH(int, status);

    if (addSeries)
        QVERIFY(Store()->AddSeries(kKey));
    for (qint64 t : before)
        QCOMPARE(Store()->AppendPoint(kKey, 1, t), 0);

    QCOMPARE(Store()->AppendPoint(kKey, 42, msecs), status);

    if (!addSeries) {
        // Nothing was created: the key is still free.
        QVERIFY(Store()->AddSeries(kKey));
        QCOMPARE(AllPoints().size(), 0);
        return;
    }
    const QList<TimePoint> points = AllPoints();
    QCOMPARE(points.size(), before.size() + (status == 0 ? 1 : 0));
    if (status == 0) {
        QCOMPARE(points.last().msecs, msecs);
        QCOMPARE(points.last().value, 42.0);
    } else if (!points.isEmpty()) {
        QCOMPARE(points.last().msecs, before.last());
        QCOMPARE(points.last().value, 1.0);
    }
    // A rejected point does not block later ones.
    QCOMPARE(Store()->AppendPoint(kKey, 7, kT0 + 1000), 0);
}

void TestRealtimeDataMgr::appendKeepsNewestPoints_data()
{
    QTest::addColumn<int>("appended");
    QTest::newRow("20000") << 20000;
    QTest::newRow("20001") << 20001;
    QTest::newRow("20002") << 20002;
    QTest::newRow("20005") << 20005;
    QTest::newRow("40000") << 40000;
}

void TestRealtimeDataMgr::appendKeepsNewestPoints()
{
    QFETCH(int, appended);
    FillEvenly(appended, 5000);

    const QList<TimePoint> points = AllPoints();
    const int kept = qMin(appended, 20001);
    QCOMPARE(points.size(), kept);
    QCOMPARE(points.first().value, double(appended - kept));
    QCOMPARE(points.first().msecs, kT0 + qint64(appended - kept) * 5000);
    QCOMPARE(points.last().value, double(appended - 1));
}

void TestRealtimeDataMgr::getLatest()
{
    double value = 11;
    qint64 msecs = 22;
    QVERIFY(!Store()->GetLatest(kKey, value, msecs));
    QVERIFY(Store()->AddSeries(kKey));
    QVERIFY(!Store()->GetLatest(kKey, value, msecs));
    QCOMPARE(value, 11.0);
    QCOMPARE(msecs, qint64(22));

    QCOMPARE(Store()->AppendPoint(kKey, 230.5, kT0), 0);
    QCOMPARE(Store()->AppendPoint(kKey, 231.5, kT0 + 5000), 0);
    QVERIFY(Store()->GetLatest(kKey, value, msecs));
    QCOMPARE(value, 231.5);
    QCOMPARE(msecs, kT0 + 5000);
}

void TestRealtimeDataMgr::getMaxInRange_data()
{
    QTest::addColumn<QVector<qint64>>("offsets");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("result");
    QTest::addColumn<double>("maximum");

    const QVector<qint64> t{0, 1000, 2000, 3000};
    const QVector<double> v{5, 9, 7, 3};
    QTest::newRow("empty series") << QVector<qint64>{} << QVector<double>{} << kKey << qint64(0) << qint64(5000)
                                  << true << 0.0;
    QTest::newRow("whole series") << t << v << kKey << qint64(0) << qint64(3000) << true << 9.0;
    QTest::newRow("bounds included") << t << v << kKey << qint64(2000) << qint64(3000) << true << 7.0;
    QTest::newRow("one point") << t << v << kKey << qint64(3000) << qint64(3000) << true << 3.0;
    QTest::newRow("window before") << t << v << kKey << qint64(-5000) << qint64(-1) << false << 0.0;
    QTest::newRow("window after") << t << v << kKey << qint64(3001) << qint64(9000) << false << 0.0;
    QTest::newRow("window between points") << t << v << kKey << qint64(1001) << qint64(1999) << false << 0.0;
    QTest::newRow("all negative reports 0") << t << QVector<double>{-5, -2, -9, -1} << kKey << qint64(0)
                                            << qint64(3000) << true << 0.0;
    QTest::newRow("end before start") << t << v << kKey << qint64(3000) << qint64(0) << false << 0.0;
    QTest::newRow("empty key") << t << v << QString() << qint64(0) << qint64(3000) << false << 0.0;
    QTest::newRow("absent key") << t << v << QStringLiteral("COM3_X") << qint64(0) << qint64(3000) << false << 0.0;
}

void TestRealtimeDataMgr::getMaxInRange()
{
    QFETCH(QVector<qint64>, offsets);
    QFETCH(QVector<double>, values);
    QFETCH(QString, key);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, result);
    QFETCH(double, maximum);
    FillSeries(offsets, values);

    double found = 12345;
    QCOMPARE(Store()->GetMaxInRange(key, kT0 + start, kT0 + end, found), result);
    QCOMPARE(found, maximum);
}

void TestRealtimeDataMgr::getPointsWindow_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QVector<qint64>>("expected");

    // The series: points at 0, 5000, ..., 20000.
    QTest::newRow("whole") << kKey << qint64(-1) << qint64(99999) << true << EveryStep(5, 5000);
    QTest::newRow("bounds included") << kKey << qint64(5000) << qint64(15000) << true
                                     << QVector<qint64>{5000, 10000, 15000};
    QTest::newRow("bounds between points") << kKey << qint64(4999) << qint64(15001) << true
                                           << QVector<qint64>{5000, 10000, 15000};
    QTest::newRow("single instant") << kKey << qint64(10000) << qint64(10000) << true << QVector<qint64>{10000};
    QTest::newRow("between two points") << kKey << qint64(5001) << qint64(9999) << true << QVector<qint64>{};
    QTest::newRow("before the oldest") << kKey << qint64(-9000) << qint64(-1) << true << QVector<qint64>{};
    QTest::newRow("after the newest") << kKey << qint64(20001) << qint64(90000) << true << QVector<qint64>{};
    QTest::newRow("absent key") << QStringLiteral("COM3_X") << qint64(0) << qint64(20000) << false
                                << QVector<qint64>{};
}

void TestRealtimeDataMgr::getPointsWindow()
{
    QFETCH(QString, key);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(bool, result);
    QFETCH(QVector<qint64>, expected);
    FillSeries(EveryStep(5, 5000), Rising(5));

    // The list is emptied, not appended to.
    QList<TimePoint> points{TimePoint{-1, -1}};
    QCOMPARE(Store()->GetPoints(key, kT0 + start, kT0 + end, false, points), result);
    QCOMPARE(Offsets(points), expected);
    for (const TimePoint &p : points)
        QCOMPARE(p.value, double((p.msecs - kT0) / 5000));

    // With end before start the caller's list is left as it was.
    QList<TimePoint> untouched{TimePoint{-1, -1}};
    QVERIFY(!Store()->GetPoints(key, kT0 + end + 1, kT0 + end, false, untouched));
    QCOMPARE(untouched.size(), 1);
    QCOMPARE(untouched.first().msecs, qint64(-1));
}

void TestRealtimeDataMgr::getPointsReduced_data()
{
    QTest::addColumn<QVector<qint64>>("offsets");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QVector<qint64>>("expected");

    constexpr qint64 kAll = 100 * kMinute;
    QTest::newRow("20 minutes at 5 s, rising") << EveryStep(240, 5000) << Rising(240) << qint64(0) << kAll
                                               << QVector<qint64>{0, 600000, 605000, 1195000};
    // Windows count from the first point of the run, not of the series.
    QTest::newRow("run starting mid-series") << EveryStep(240, 5000) << Rising(240) << qint64(300000) << kAll
                                             << QVector<qint64>{300000, 900000, 905000, 1195000};
    QTest::newRow("run ending mid-window") << EveryStep(240, 5000) << Rising(240) << qint64(0) << qint64(700000)
                                           << QVector<qint64>{0, 600000, 605000, 700000};
    // Readings for 5 minutes, then again from 30 minutes: window 1 is empty,
    // 30:00 closes window 2 and 30:05 opens window 3.
    const QVector<qint64> gap = EveryStep(61, 5000) + EveryStep(3, 5000, 30 * kMinute);
    QTest::newRow("gap leaves a window empty") << gap << Rising(gap.size()) << qint64(0) << kAll
                                               << QVector<qint64>{0, 300000, 1800000, 1805000, 1810000};
    QTest::newRow("equal values give the first point")
        << EveryStep(50, 5000) << QVector<double>(50, 7.0) << qint64(0) << kAll << QVector<qint64>{0};
    QTest::newRow("single point") << QVector<qint64>{0} << QVector<double>{3} << qint64(0) << kAll
                                  << QVector<qint64>{0};
    QTest::newRow("falling: maximum first") << EveryStep(10, 5000) << QVector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}
                                            << qint64(0) << kAll << QVector<qint64>{0, 45000};
    QTest::newRow("ties keep the earliest") << EveryStep(6, 5000) << QVector<double>{2, 9, 1, 9, 1, 5} << qint64(0)
                                            << kAll << QVector<qint64>{5000, 10000};
    QTest::newRow("window edges") << QVector<qint64>{0, 600000, 600001, 1200000, 1200001}
                                  << QVector<double>{1, 2, 3, 4, 5} << qint64(0) << kAll
                                  << QVector<qint64>{0, 600000, 600001, 1200000, 1200001};
    QTest::newRow("empty run between points") << QVector<qint64>{0, 900000} << QVector<double>{1, 2} << qint64(1)
                                              << qint64(899999) << QVector<qint64>{};
}

void TestRealtimeDataMgr::getPointsReduced()
{
    QFETCH(QVector<qint64>, offsets);
    QFETCH(QVector<double>, values);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QVector<qint64>, expected);
    FillSeries(offsets, values);

    QList<TimePoint> points;
    QVERIFY(Store()->GetPoints(kKey, kT0 + start, kT0 + end, true, points));
    QCOMPARE(Offsets(points), expected);
    for (const TimePoint &p : points)
        QCOMPARE(p.value, values.at(offsets.indexOf(p.msecs - kT0)));
}

void TestRealtimeDataMgr::dayOfReadingsReducesToTwoPointsPerWindow()
{
    // A day of 5 s readings spans 144 windows of 10 minutes.
    FillEvenly(17280, 5000);
    QList<TimePoint> points;
    QVERIFY(Store()->GetPoints(kKey, kT0, kT0 + 24 * 60 * kMinute, true, points));
    QCOMPARE(points.size(), 288);
    for (int i = 1; i < points.size(); ++i)
        QVERIFY(points.at(i - 1).msecs < points.at(i).msecs);
    QCOMPARE(points.first().msecs, kT0);
    QCOMPARE(points.last().msecs, kT0 + 17279 * 5000);
}

void TestRealtimeDataMgr::getPointsLogsItsTexts()
{
    const QString key = QStringLiteral("LOG9_V");
    QList<TimePoint> points;
    Store()->RemoveSeries(key);
    QVERIFY(!Store()->GetPoints(key, 2000, 1000, false, points));
    QVERIFY(!Store()->GetPoints(key, 1000, 2000, false, points));
    QVERIFY(Store()->AddSeries(key));
    QVERIFY(Store()->GetPoints(key, 1000, 2000, false, points));
    QCOMPARE(Store()->AppendPoint(key, 1, 1000), 0);
    QCOMPARE(Store()->AppendPoint(key, 2, 2000), 0);
    QVERIFY(Store()->GetPoints(key, 100, 500, false, points));
    QVERIFY(Store()->GetPoints(key, 9000, 9500, false, points));
    QVERIFY(Store()->GetPoints(key, 0, 5000, true, points));
    Store()->RemoveSeries(key);

    const QStringList expected{
        QStringLiteral("Find LOG9_V error.start =2000,end=1000"),
        QStringLiteral("cann't find tb:LOG9_V"),
        QStringLiteral("tb:LOG9_V is empty"),
        QStringLiteral("tb:LOG9_V end is out of range.500 1000"),
        QStringLiteral("tb:LOG9_V end is out of range.9000 2000"),
        QStringLiteral("RangeMaxMin:tb:LOG9_V count of pt=2"),
    };
    const QString logPath = m_dataDir.MeterDir() + QStringLiteral("/logs/rotating.txt");
    const auto lines = [&logPath] {
        QFile file(logPath);
        file.open(QIODevice::ReadOnly);
        QStringList messages;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.contains("[info]") && line.contains("LOG9_V"))
                messages.append(QString::fromUtf8(line.mid(line.indexOf("] ", line.indexOf("[thread")) + 2)).trimmed());
        }
        return messages;
    };
    // The logger flushes every 3 s.
    QTRY_COMPARE_WITH_TIMEOUT(lines(), expected, 10000);
}

void TestRealtimeDataMgr::alarmFlags()
{
    AlarmFlags voltage;
    voltage.overVoltage = true;
    AlarmFlags timeAndEnergy;
    timeAndEnergy.overWorkTime = true;
    timeAndEnergy.overEnergy = true;

    QVERIFY(!Store()->SetAlarmFlags(QString(), voltage));
    QVERIFY(Store()->SetAlarmFlags(QStringLiteral("COM1"), voltage));
    QVERIFY(Store()->SetAlarmFlags(QStringLiteral("COM2"), voltage));
    QVERIFY(Store()->SetAlarmFlags(QStringLiteral("COM2"), timeAndEnergy));
    // Closing a port removes its series, never its flags.
    for (const char *suffix : {"_V", "_I", "_P", "_E"})
        QVERIFY(Store()->RemoveSeries(QStringLiteral("COM1") + QLatin1String(suffix)));

    QMap<QString, AlarmFlags> flags;
    flags.insert(QStringLiteral("stale"), AlarmFlags{});
    Store()->GetAlarmFlags(flags);
    QCOMPARE(flags.keys(), (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2")}));
    QVERIFY(flags.value(QStringLiteral("COM1")) == voltage);
    QVERIFY(flags.value(QStringLiteral("COM2")) == timeAndEnergy);
    QVERIFY(!(flags.value(QStringLiteral("COM2")) == voltage));
}

// The polling thread appends while the GUI thread reads and a port thread
// re-creates another series; every read must see a consistent series.
void TestRealtimeDataMgr::concurrentAppendAndRead()
{
    constexpr int kAppends = 60000;
    const QString otherKey = QStringLiteral("COM4_I");
    QVERIFY(Store()->AddSeries(kKey));
    std::atomic<bool> done{false};
    std::atomic<int> badStatus{0};
    std::thread writer([&] {
        for (int i = 1; i <= kAppends; ++i) {
            if (Store()->AppendPoint(kKey, i, i) != 0)
                ++badStatus;
        }
        done = true;
    });
    std::thread recreator([&] {
        while (!done) {
            Store()->RemoveSeries(otherKey);
            Store()->AddSeries(otherKey);
            Store()->AppendPoint(otherKey, 1, 1);
        }
    });

    int reads = 0;
    QString fault;
    while (!done && fault.isEmpty()) {
        QList<TimePoint> points;
        Store()->GetPoints(kKey, 0, kAppends, false, points);
        if (points.size() > RealtimeDataMgr::kMaxPoints)
            fault = QStringLiteral("%1 points").arg(points.size());
        // Consecutive readings 1, 2, 3, ...: nothing lost or reordered inside.
        for (int i = 1; i < points.size() && fault.isEmpty(); ++i) {
            if (points.at(i).msecs != points.at(i - 1).msecs + 1 || points.at(i).value != points.at(i).msecs)
                fault = QStringLiteral("gap at %1").arg(points.at(i).msecs);
        }
        double value = 0;
        qint64 msecs = 0;
        if (Store()->GetLatest(kKey, value, msecs) && value != msecs)
            fault = QStringLiteral("latest %1 at %2").arg(value).arg(msecs);
        ++reads;
    }
    writer.join();
    recreator.join();
    Store()->RemoveSeries(otherKey);

    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(badStatus.load(), 0);
    QVERIFY(reads > 0);
    const QList<TimePoint> points = AllPoints();
    QCOMPARE(points.size(), RealtimeDataMgr::kMaxPoints);
    QCOMPARE(points.last().msecs, qint64(kAppends));
}

QTEST_GUILESS_MAIN(TestRealtimeDataMgr)
#include "test_realtimedatamgr.moc"
