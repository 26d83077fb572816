// The main window's past days: the date picker and Today over the curves,
// the energy bars opening their day or month, the day read in the background
// from a real meter.db, with two fake meters on pseudo-terminals.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"
#include "ui/commoncurveview.h"
#include "ui/curvewindow.h"
#include "ui/energycolumnchart.h"
#include "ui/mainwidget.h"
#include "ui/pastdayloader.h"

#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <ctime>

using namespace QtCharts;

namespace {

// A reading of the test: seconds after the day's first slot, and its values.
struct Reading {
    int second = 0;
    double voltage = 0;
    double current = 0;
    double power = 0;
};
using Readings = QList<Reading>;

const char *const kViews[] = {"voltagePlaceHolderLabel", "currentPlaceHolderLabel", "powerPlaceHolderLabel"};
const char *const kTimeSelectors[] = {"voltageTimeUnitComboBox", "currentTimeUnitComboBox", "powerTimeUnitComboBox"};

template <typename T>
T *Child(QWidget *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    Q_ASSERT(child);
    return child;
}

CommonCurveView *View(QWidget &w, const char *placeholder)
{
    return Child<QWidget>(&w, placeholder)->findChild<CommonCurveView *>();
}

QVector<QPointF> Drawn(CommonCurveView *view)
{
    auto *series = qobject_cast<QLineSeries *>(view->chart()->series().value(0));
    return series ? series->pointsVector() : QVector<QPointF>();
}

QDateTimeAxis *TimeAxis(CommonCurveView *view)
{
    return qobject_cast<QDateTimeAxis *>(view->chart()->axes(Qt::Horizontal).value(0));
}

QDateEdit *Picker(QWidget &w)
{
    return Child<QDateEdit>(&w, "curveDateEdit");
}

// The first 10-minute slot an hour after the day's midnight: clear of any DST change.
qint64 FirstSlot(const QDate &date)
{
    const qint64 hourIn = DayWindow(date).start + 3600 * 1000LL;
    return (hourIn + kTenMinuteMsecs - 1) / kTenMinuteMsecs * kTenMinuteMsecs;
}

void WriteReadings(const QString &meter, const QDate &date, const Readings &readings)
{
    CycleWrites writes;
    for (const Reading &r : readings) {
        ReadingRow row;
        row.msecs = FirstSlot(date) + r.second * 1000LL;
        row.voltage = r.voltage;
        row.current = r.current;
        row.power = r.power;
        writes.AddReading(meter, row);
    }
    QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
}

// The three views' points as readings of the day, in view order.
QList<Readings> ShownReadings(QWidget &w, const QDate &date)
{
    QList<Readings> shown;
    for (const char *name : kViews) {
        Readings readings;
        for (const QPointF &p : Drawn(View(w, name))) {
            Reading r;
            r.second = static_cast<int>((static_cast<qint64>(p.x()) - FirstSlot(date)) / 1000);
            r.voltage = p.y();
            readings << r;
        }
        shown << readings;
    }
    return shown;
}

// What the views should show of the readings: one list per view, each value in `voltage`.
QList<Readings> PerView(const Readings &readings)
{
    QList<Readings> views{{}, {}, {}};
    for (const Reading &r : readings) {
        views[0] << Reading{r.second, r.voltage, 0, 0};
        views[1] << Reading{r.second, r.current, 0, 0};
        views[2] << Reading{r.second, r.power, 0, 0};
    }
    return views;
}

QString Text(const QList<Readings> &views)
{
    QStringList parts;
    for (const Readings &readings : views) {
        QStringList points;
        for (const Reading &r : readings)
            points << QStringLiteral("%1s=%2").arg(r.second).arg(r.voltage, 0, 'g', 10);
        parts << points.join(QLatin1Char(' '));
    }
    return parts.join(QStringLiteral(" | "));
}

bool AllShow(QWidget &w, const QDate &date)
{
    for (const char *name : kViews)
        if (View(w, name)->ShownDay() != date)
            return false;
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Readings)

class TestPastDay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void pastDayCurves_data();
    void pastDayCurves();
    void pollingLeavesPastDayAloneUntilToday();
    void otherMeterShowsSameDay();
    void barClickOpensDay_data();
    void barClickOpensDay();
    void staleResultDropped_data();
    void staleResultDropped();
    void readInAnotherThread();

private:
    // A shown window with both fake meters open; the second, opened last, is current.
    std::unique_ptr<MainWidget> OpenWindow();

    MeterFixture m_fixture;
};

void TestPastDay::initTestCase()
{
    // A zone with DST changes, before any local time is taken.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QVERIFY(m_fixture.Start(2));
}

void TestPastDay::cleanup()
{
    // A read still running finishes before its readings go.
    QThreadPool::globalInstance()->waitForDone();
    m_fixture.Reset();
}

std::unique_ptr<MainWidget> TestPastDay::OpenWindow()
{
    auto w = std::make_unique<MainWidget>();
    w->resize(1600, 900);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()) || !m_fixture.OpenAll())
        return nullptr;
    w->OnSerialPortChange();
    return w;
}

void TestPastDay::pastDayCurves_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("fold");
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<Readings>("expected"); // the views' points
    QTest::addColumn<int>("hours"); // the time axis' span; 0: not checked
    QTest::addColumn<QString>("state");

    const QDate today = QDate::currentDate();
    const Readings readings{{0, 230, 1, 100}, {5, 232, 3, 300}, {600, 240, 2.5, 200}};
    // Each slot's mean in its middle.
    const Readings means{{300, 231, 2, 200}, {900, 240, 2.5, 200}};
    QTest::newRow("10-minute rows, 30 days back") << today.addDays(-30) << true << readings << means << 0 << "";
    QTest::newRow("raw, 2 days back") << today.addDays(-2) << false << readings << readings << 0 << "";
    QTest::newRow("yesterday") << today.addDays(-1) << false << readings << readings << 0 << "";
    QTest::newRow("no readings") << today.addDays(-5) << false << Readings() << Readings() << 0 << "该日无读数";
    QTest::newRow("spring DST change, 23 h") << QDate(2024, 3, 31) << true << readings << means << 23 << "";
    QTest::newRow("autumn DST change, 25 h") << QDate(2024, 10, 27) << true << readings << means << 25 << "";
    QTest::newRow("ordinary day, 24 h") << QDate(2024, 6, 12) << true << readings << means << 24 << "";
}

void TestPastDay::pastDayCurves()
{
    QFETCH(QDate, date);
    QFETCH(bool, fold);
    QFETCH(Readings, readings);
    QFETCH(Readings, expected);
    QFETCH(int, hours);
    QFETCH(QString, state);
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
    WriteReadings(meter, date, readings);
    // Readings of the days around it stay out.
    WriteReadings(meter, date.addDays(-1), {{0, 99, 9, 999}});
    if (fold)
        QVERIFY(EnergyDbMgr::GetInstance()->FoldReadings(meter, DayWindow(date.addDays(2)).start) >= 0);

    Picker(*w)->setDate(date);
    QTRY_VERIFY(AllShow(*w, date));
    QCOMPARE(Text(ShownReadings(*w, date)), Text(PerView(expected)));
    QCOMPARE(Picker(*w)->date(), date);
    QCOMPARE(Child<QLabel>(w.get(), "curveDateStateLabel")->text(), state);
    const QDateTime midnight(date, QTime(0, 0));
    for (const char *name : kViews) {
        QDateTimeAxis *axis = TimeAxis(View(*w, name));
        QCOMPARE(axis->min(), midnight);
        QCOMPARE(axis->max(), QDateTime(date.addDays(1), QTime(0, 0)));
        if (hours > 0)
            QCOMPARE(axis->min().msecsTo(axis->max()), hours * 3600 * 1000LL);
        QCOMPARE(axis->format(), CurveTimeFormat(UnitDay));
        // A day without readings says so over its grid, in the chart's own title.
        QCOMPARE(View(*w, name)->chart()->title(), state);
    }
    // Greyed, naming the whole day shown rather than a live span.
    for (const char *name : kTimeSelectors) {
        QVERIFY2(!Child<QComboBox>(w.get(), name)->isEnabled(), name);
        QCOMPARE(Child<QComboBox>(w.get(), name)->currentText(), QStringLiteral("全天"));
    }
}

void TestPastDay::pollingLeavesPastDayAloneUntilToday()
{
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
    const QDate date = QDate::currentDate().addDays(-3);
    const Readings readings{{0, 228, 1.5, 150}, {60, 229, 1.6, 160}};
    WriteReadings(meter, date, readings);
    Picker(*w)->setDate(date);
    QTRY_VERIFY(AllShow(*w, date));
    const QString shown = Text(ShownReadings(*w, date));
    QCOMPARE(shown, Text(PerView(readings)));

    // Live readings come in, and everything that refreshes the live views runs.
    QVERIFY(RunPollingCycle());
    double voltage = 0;
    qint64 at = 0;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(meter, Quantity::Voltage), voltage, at));
    w->OnPollingCycleFinished();
    w->OnTimer();
    w->OnSerialPortChange();
    w->OnVoltageUnitChanged(QStringLiteral("一分钟内"));
    for (const char *name : kViews) {
        CommonCurveView *view = View(*w, name);
        QTimerEvent tick(0);
        QCoreApplication::sendEvent(view, &tick);
        view->OnYMaxTimer();
    }
    QCoreApplication::processEvents();
    QVERIFY(AllShow(*w, date));
    QCOMPARE(Text(ShownReadings(*w, date)), shown);
    QCOMPARE(TimeAxis(View(*w, kViews[0]))->max(), QDateTime(date.addDays(1), QTime(0, 0)));

    QTest::mouseClick(Child<QPushButton>(w.get(), "todayButton"), Qt::LeftButton);
    QCOMPARE(Picker(*w)->date(), QDate::currentDate());
    QVERIFY(AllShow(*w, QDate()));
    for (const char *name : kTimeSelectors) {
        QVERIFY2(Child<QComboBox>(w.get(), name)->isEnabled(), name);
        QCOMPARE(Child<QComboBox>(w.get(), name)->count(), 3);
        QCOMPARE(Child<QComboBox>(w.get(), name)->currentText(), QStringLiteral("一小时内"));
    }
    QVERIFY(View(*w, kViews[0])->chart()->title().isEmpty());
    CommonCurveView *voltageView = View(*w, kViews[0]);
    // The unit chosen meanwhile is the live view's now.
    QCOMPARE(TimeAxis(voltageView)->format(), CurveTimeFormat(UnitMinute));
    QTRY_VERIFY(!Drawn(voltageView).isEmpty() && Drawn(voltageView).constLast() == QPointF(at, voltage));
    QVERIFY(TimeAxis(voltageView)->max().toMSecsSinceEpoch() >= at);
}

void TestPastDay::otherMeterShowsSameDay()
{
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QDate date = QDate::currentDate().addDays(-5);
    const Readings first{{0, 221, 1, 10}};
    const Readings second{{0, 222, 2, 20}, {30, 223, 3, 30}};
    WriteReadings(m_fixture.Path(0), date, first);
    WriteReadings(m_fixture.Path(1), date, second);
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_fixture.Path(1));
    Picker(*w)->setDate(date);
    QTRY_VERIFY(AllShow(*w, date));
    QCOMPARE(Text(ShownReadings(*w, date)), Text(PerView(second)));

    auto *list = Child<QListWidget>(w.get(), "terminalListWidget");
    QListWidgetItem *item = list->findItems(QStringLiteral("M1"), Qt::MatchStartsWith).value(0);
    QVERIFY(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_fixture.Path(0));
    QTRY_COMPARE(Text(ShownReadings(*w, date)), Text(PerView(first)));
    QVERIFY(AllShow(*w, date));
    QCOMPARE(Picker(*w)->date(), date);
}

void TestPastDay::barClickOpensDay_data()
{
    QTest::addColumn<bool>("year");
    QTest::addColumn<int>("index");
    QTest::addColumn<QDate>("energyDay"); // the clicked bar's energy, so it has a height
    QTest::addColumn<QList<QDate>>("readingDays");
    QTest::addColumn<QDate>("expected"); // invalid: today, live

    const QDate today = QDate::currentDate();
    const QDate thisMonth(today.year(), today.month(), 1);
    QTest::newRow("oldest day") << false << 0 << today.addDays(-14) << QList<QDate>{today.addDays(-14)}
                                << today.addDays(-14);
    QTest::newRow("yesterday") << false << 13 << today.addDays(-1) << QList<QDate>{today.addDays(-1)}
                               << today.addDays(-1);
    QTest::newRow("a day without readings") << false << 7 << today.addDays(-7) << QList<QDate>() << today.addDays(-7);
    QTest::newRow("today") << false << 14 << today << QList<QDate>{today} << QDate();
    const QDate threeBack = thisMonth.addMonths(-3);
    QTest::newRow("month with readings from the 10th")
        << true << 8 << threeBack.addDays(9) << QList<QDate>{threeBack.addDays(19), threeBack.addDays(9)}
        << threeBack.addDays(9);
    QTest::newRow("month read on its first day")
        << true << 10 << thisMonth.addMonths(-1) << QList<QDate>{thisMonth.addMonths(-1)} << thisMonth.addMonths(-1);
    const QDate elevenBack = thisMonth.addMonths(-11);
    QTest::newRow("month without readings") << true << 0 << elevenBack.addDays(14) << QList<QDate>() << elevenBack;
    QTest::newRow("this month, read today only") << true << 11 << today << QList<QDate>{today} << QDate();
}

void TestPastDay::barClickOpensDay()
{
    QFETCH(bool, year);
    QFETCH(int, index);
    QFETCH(QDate, energyDay);
    QFETCH(QList<QDate>, readingDays);
    QFETCH(QDate, expected);
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
    const int day = static_cast<int>(QDate(1970, 1, 1).daysTo(energyDay));
    QVERIFY(EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, 6000, day));
    for (const QDate &date : readingDays)
        WriteReadings(meter, date, {{date.day(), 200.0 + date.day(), 1, 1}});
    // Another past day first, so that every click changes what is shown.
    const QDate before = QDate::currentDate().addDays(-40);
    Picker(*w)->setDate(before);
    QTRY_VERIFY(AllShow(*w, before));

    w->OnEnergyUnitChanged(QStringLiteral("一年内"));
    w->OnEnergyUnitChanged(year ? QStringLiteral("一年内") : QStringLiteral("15天内"));
    auto *chart = Child<QWidget>(w.get(), "energyPlaceHolderLabel")->findChild<EnergyColumnChart *>();
    auto *series = qobject_cast<QBarSeries *>(chart->chart()->series().value(0));
    QVERIFY(series);
    QBarSet *set = series->barSets().value(0);
    QCOMPARE(set->count(), year ? 12 : 15);
    QCOMPARE(set->at(index), 6.0);
    // Half-way up the bar, as a user clicks it.
    const QPointF inBar = chart->chart()->mapToPosition(QPointF(index, 3.0), series);
    QTest::mouseClick(chart->viewport(), Qt::LeftButton, Qt::NoModifier,
                      chart->mapFromScene(chart->chart()->mapToScene(inBar)));
    if (!expected.isValid()) {
        QTRY_VERIFY(AllShow(*w, QDate()));
        QCOMPARE(Picker(*w)->date(), QDate::currentDate());
        return;
    }
    QTRY_VERIFY(AllShow(*w, expected));
    QCOMPARE(Picker(*w)->date(), expected);
    const Readings shown = ShownReadings(*w, expected).value(0);
    QCOMPARE(shown.size(), readingDays.contains(expected) ? 1 : 0);
    if (!shown.isEmpty())
        QCOMPARE(shown.first().voltage, 200.0 + expected.day());
}

void TestPastDay::staleResultDropped_data()
{
    QTest::addColumn<QString>("change"); // what the user does before the first day's curves arrive
    QTest::newRow("another day") << "day";
    QTest::newRow("back to today") << "today";
    QTest::newRow("another meter") << "meter";
}

void TestPastDay::staleResultDropped()
{
    QFETCH(QString, change);
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QDate dayA = QDate::currentDate().addDays(-3);
    const QDate dayB = QDate::currentDate().addDays(-20);
    // Voltage 2xy: meter x, day y.
    for (int m = 0; m < 2; ++m) {
        WriteReadings(m_fixture.Path(m), dayA, {{0, 201.0 + 10 * m, 1, 1}});
        WriteReadings(m_fixture.Path(m), dayB, {{0, 202.0 + 10 * m, 1, 1}});
    }
    auto *loader = w->findChild<PastDayLoader *>();
    QVERIFY(loader);
    QSignalSpy loaded(loader, &PastDayLoader::Loaded);

    // Both in one turn of the event loop: the first day's read cannot have been delivered.
    Picker(*w)->setDate(dayA);
    QString meter = m_fixture.Path(1);
    QDate date = dayA;
    double voltage = 211;
    if (change == QLatin1String("day")) {
        Picker(*w)->setDate(dayB);
        date = dayB;
        voltage = 212;
    } else if (change == QLatin1String("today")) {
        QTest::mouseClick(Child<QPushButton>(w.get(), "todayButton"), Qt::LeftButton);
        date = QDate();
    } else {
        SerialPortMgr::GetInstance()->SetCurrentPort(m_fixture.Path(0));
        w->OnSerialPortChange();
        meter = m_fixture.Path(0);
        voltage = 201;
    }
    QTRY_VERIFY(!loader->IsBusy());
    QCoreApplication::processEvents();

    QVERIFY(AllShow(*w, date));
    for (const QList<QVariant> &signal : qAsConst(loaded)) {
        const auto curves = signal.at(0).value<PastDayCurves>();
        QCOMPARE(curves.meter, meter);
        QCOMPARE(curves.date, date);
    }
    if (!date.isValid()) {
        QCOMPARE(loaded.count(), 0);
        return;
    }
    QCOMPARE(loaded.count(), 1);
    const Readings shown = ShownReadings(*w, date).value(0);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().voltage, voltage);
    QCOMPARE(Picker(*w)->date(), date);
}

void TestPastDay::readInAnotherThread()
{
    const std::unique_ptr<MainWidget> w = OpenWindow();
    QVERIFY(w);
    const QDate date = QDate::currentDate().addDays(-100);
    WriteReadings(SerialPortMgr::GetInstance()->GetCurrentPort(), date, {{0, 230, 1, 1}});
    QSignalSpy loaded(w->findChild<PastDayLoader *>(), &PastDayLoader::Loaded);
    Picker(*w)->setDate(date);
    // The choice returns before the day is read: nothing is shown yet.
    QVERIFY(AllShow(*w, QDate()));
    QCOMPARE(Child<QLabel>(w.get(), "curveDateStateLabel")->text(), QStringLiteral("读取中"));
    QTRY_COMPARE(loaded.count(), 1);
    const auto curves = loaded.at(0).at(0).value<PastDayCurves>();
    QVERIFY(curves.ok);
    QVERIFY(curves.readIn);
    QVERIFY(curves.readIn != QThread::currentThread());
    QVERIFY(AllShow(*w, date));
    QCOMPARE(Child<QLabel>(w.get(), "curveDateStateLabel")->text(), QString());
}

QTEST_MAIN(TestPastDay)
#include "test_pastday.moc"
