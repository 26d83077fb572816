#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/testdatadir.h"
#include "ui/axislabelfit.h"
#include "ui/charttick.h"
#include "ui/currentcurvewidget.h"
#include "ui/energycolumnchart.h"
#include "ui/powercurvewidget.h"
#include "ui/voltagecurvewidget.h"

#include <QChart>
#include <QDateTime>
#include <QFile>
#include <QGraphicsScene>
#include <QBarSeries>
#include <QBarSet>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QValueAxis>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace QtCharts;

namespace {

const QString kPort = QStringLiteral("LABELS");

// The axis labels the chart library draws, as shown (an elided one reads "...").
QStringList ShownLabels(QChartView *view)
{
    QStringList labels;
    for (QGraphicsItem *item : view->scene()->items()) {
        auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (text && text->isVisible() && !text->toPlainText().isEmpty())
            labels << text->toPlainText();
    }
    return labels;
}

// The labels the energy chart draws itself: values above the bars and the
// categories under them, shown or not.
QList<QGraphicsSimpleTextItem *> OwnLabels(QChartView *view)
{
    QList<QGraphicsSimpleTextItem *> labels;
    for (QGraphicsItem *item : view->scene()->items()) {
        if (auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item))
            labels << text;
    }
    std::sort(labels.begin(), labels.end(),
              [](QGraphicsSimpleTextItem *a, QGraphicsSimpleTextItem *b) { return a->scenePos().x() < b->scenePos().x(); });
    return labels;
}

void Tick(QObject *view)
{
    QTimerEvent event(0);
    QCoreApplication::sendEvent(view, &event);
}

std::unique_ptr<QChartView> MakeChart(const QString &kind)
{
    if (kind == QLatin1String("voltage"))
        return std::make_unique<VoltageCurveWidget>();
    if (kind == QLatin1String("current"))
        return std::make_unique<CurrentCurveWidget>();
    if (kind == QLatin1String("power"))
        return std::make_unique<PowerCurveWidget>();
    return std::make_unique<EnergyColumnChart>();
}

} // namespace

class TestChartLabels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fittingSize();
    void labelsShownUnelided_data();
    void labelsShownUnelided();
    void energyValueLabelsFit_data();
    void energyValueLabelsFit();
    void barLabelsFit_data();
    void barLabelsFit();

private:
    TestDataDir m_dataDir;
};

void TestChartLabels::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    // The program's style sheet, as the views are shown in it.
    QFile qss(QStringLiteral(":/qss/qssfile/stylesheet.qss"));
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const char *suffix : {"_V", "_I", "_P"})
        store->AddSeries(kPort + QLatin1String(suffix));
    for (int i = 0; i < 60; ++i) {
        const qint64 t = now - (60 - i) * 5000;
        store->AppendPoint(kPort + QStringLiteral("_V"), 231.4, t);
        store->AppendPoint(kPort + QStringLiteral("_I"), 12.1 + i * 0.01, t);
        store->AppendPoint(kPort + QStringLiteral("_P"), 2406.8 + i, t);
    }
    const int today = EnergyDbMgr::CurrentDayNumber();
    for (int back = 0; back < 400; ++back)
        EnergyDbMgr::GetInstance()->UpsertDayEnergy(kPort, 45000 + back * 37, today - back);
    SerialPortMgr::GetInstance()->SetCurrentPort(kPort);
}

void TestChartLabels::fittingSize()
{
    const QFont font;
    // Plenty of room keeps the largest size, none at all gives the smallest.
    QCOMPARE(FittingLabelPointSize(font, QString(), 1000, 10, true, 12, 7), 12.0);
    QCOMPARE(FittingLabelPointSize(font, QStringLiteral("28"), 1000, 16, false, 12, 7), 12.0);
    QCOMPARE(FittingLabelPointSize(font, QString(), 50, 10, true, 12, 7), 7.0);
    // In between, the size found fits and half a point more would not.
    const qreal length = 260;
    const qreal points = FittingLabelPointSize(font, QString(), length, 10, true, 12, 7);
    QVERIFY(points > 7 && points < 12);
    QFont fitting = font;
    fitting.setPointSizeF(points);
    // The library's text box is the font's height and 2 px; 4 px padding above and below.
    QVERIFY(QFontMetricsF(fitting).height() + 2 <= length / 10 - 8);
    fitting.setPointSizeF(points + 0.5);
    QVERIFY(QFontMetricsF(fitting).height() + 2 > length / 10 - 8);

    // Time labels: all seven when they fit at the smallest size, else every
    // other one, never fewer than the two ends.
    const QString time = QStringLiteral("20:58");
    QCOMPARE(FittingBottomLabelCount(font, time, 1000, 7), 7);
    QCOMPARE(FittingBottomLabelCount(font, time, 20, 7), 2);
    for (const int width : {150, 200, 225, 260, 300, 400}) {
        const int count = FittingBottomLabelCount(font, time, width, 7);
        QVERIFY2(count == 7 || count == 4 || count == 2, qPrintable(QString::number(width)));
        QVERIFY(count <= FittingBottomLabelCount(font, time, width + 50, 7)); // wider never shows fewer
    }
}

// Sizes of the main window's chart cells when it is maximised on 1600 x 900,
// 1377 x 699 and 1280 x 680 screens, and of its narrow and wide cells in a
// 1024 x 640 window (the English one's narrowest last), in every time unit
// and energy span.
void TestChartLabels::labelsShownUnelided_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("variant"); // time unit, or energy span
    QTest::addColumn<QSize>("size");
    const QList<QSize> sizes{QSize(519, 399), QSize(445, 299), QSize(412, 289),
                             QSize(303, 269), QSize(351, 269), QSize(225, 240)};
    for (const QSize &size : sizes) {
        const QByteArray at = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        for (const char *kind : {"voltage", "current", "power"}) {
            for (int unit : {UnitMinute, UnitHour, UnitDay})
                QTest::addRow("%s unit %d %s", kind, unit, at.constData()) << kind << unit << size;
        }
        QTest::addRow("energy days %s", at.constData()) << "energy" << int(SpanFifteenDays) << size;
        QTest::addRow("energy months %s", at.constData()) << "energy" << int(SpanOneYear) << size;
    }
}

void TestChartLabels::labelsShownUnelided()
{
    QFETCH(QString, kind);
    QFETCH(int, variant);
    QFETCH(QSize, size);
    std::unique_ptr<QChartView> view = MakeChart(kind);
    view->resize(size);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    if (auto *curve = qobject_cast<CommonCurveView *>(view.get())) {
        curve->SetTimeUnit(static_cast<TimeUnit>(variant));
        curve->OnYMaxTimer();
        Tick(curve);
    } else {
        auto *energy = qobject_cast<EnergyColumnChart *>(view.get());
        energy->SetSpan(static_cast<EnergySpan>(variant));
        energy->Reload();
    }
    QCoreApplication::processEvents();

    QStringList labels = ShownLabels(view.get());
    const auto *values = qobject_cast<QValueAxis *>(view->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(values);
    // Every value tick labelled: the bottom, bottom + interval, ... up to the top.
    const int valueLabels = int((values->max() - values->min()) / values->tickInterval() + 1e-9) + 1;
    int bottomLabels = labels.size() - valueLabels;
    if (kind == QLatin1String("energy")) {
        QCOMPARE(labels.size(), valueLabels);
        bottomLabels = 0;
        for (QGraphicsSimpleTextItem *label : OwnLabels(view.get())) {
            if (label->isVisible() && label->text().size() == 2) // a day or a month
                ++bottomLabels;
        }
    }
    // The curves' seven time labels where they fit, else every other one; at
    // least every second day or month.
    const int least = kind == QLatin1String("energy") ? 6 : size.width() >= 400 ? 7 : 4;
    QVERIFY2(bottomLabels >= least, qPrintable(labels.join(QLatin1Char('|'))));
    QVERIFY2(!labels.contains(QStringLiteral("...")), qPrintable(labels.join(QLatin1Char('|'))));
    for (const QString &label : labels)
        QVERIFY2(!label.contains(QLatin1Char('e')), qPrintable(label));
}

void TestChartLabels::energyValueLabelsFit_data()
{
    QTest::addColumn<QSize>("size");
    // The energy cell of a window full screen on 1366 x 768, of a framed
    // 1024 x 640 one, and the narrowest; 15 days of 31-53 kWh ask for 9 ticks.
    QTest::newRow("1366x768 full screen") << QSize(433, 301);
    QTest::newRow("1024x640") << QSize(300, 190);
    QTest::newRow("narrowest") << QSize(225, 240);
}

// Every value tick labelled whole: a label taller than its share of the axis
// is elided, so a low chart takes a longer step rather than more ticks.
void TestChartLabels::energyValueLabelsFit()
{
    QFETCH(QSize, size);
    const QString meter = QStringLiteral("NINE TICKS");
    const int today = EnergyDbMgr::CurrentDayNumber();
    for (int back = 0; back < 15; ++back)
        EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, 31000 + (back * 7919) % 22000, today - back);
    SerialPortMgr::GetInstance()->SetCurrentPort(meter);
    EnergyColumnChart view;
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.Reload();
    QCoreApplication::processEvents();
    SerialPortMgr::GetInstance()->SetCurrentPort(kPort);
    const QStringList labels = ShownLabels(&view);
    const auto *values = qobject_cast<QValueAxis *>(view.chart()->axes(Qt::Vertical).value(0));
    QVERIFY(values);
    QVERIFY2(values->max() > 53, qPrintable(QString::number(values->max())));
    QCOMPARE(labels.size(), TickLabelCount(values->max(), values->tickInterval()));
    QVERIFY2(labels.size() >= 3 && !labels.contains(QStringLiteral("...")), qPrintable(labels.join(QLatin1Char('|'))));
}

// Bar labels in fixed notation that neither overlap nor leave the view; a
// slot too narrow for a label across has it upright, one too narrow for
// either has none: the tooltip still has the value.
void TestChartLabels::barLabelsFit_data()
{
    QTest::addColumn<int>("span");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("labelled"); // every bar's label shown
    QTest::addColumn<bool>("upright");
    QTest::newRow("days, 1600 x 900") << int(SpanFifteenDays) << QSize(519, 399) << true << false;
    QTest::newRow("months, 1600 x 900") << int(SpanOneYear) << QSize(519, 399) << true << false;
    QTest::newRow("days, 1024 x 640") << int(SpanFifteenDays) << QSize(351, 269) << true << true;
    QTest::newRow("months, 1024 x 640") << int(SpanOneYear) << QSize(351, 269) << true << true;
    QTest::newRow("days, narrow") << int(SpanFifteenDays) << QSize(200, 200) << false << false;
}

void TestChartLabels::barLabelsFit()
{
    QFETCH(int, span);
    QFETCH(QSize, size);
    QFETCH(bool, labelled);
    QFETCH(bool, upright);
    // Today's small value beside full days, and a year of about 1500 kWh a
    // month. The months keep today a full day: on the first of a month the
    // small value would be the whole month and ask for three decimals.
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(kPort, span == SpanFifteenDays ? 42 : 145000,
                                                EnergyDbMgr::CurrentDayNumber());
    EnergyColumnChart view;
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.SetSpan(static_cast<EnergySpan>(span));
    view.Reload();
    QCoreApplication::processEvents();

    const QRectF shown = view.mapToScene(view.viewport()->rect()).boundingRect();
    const QBarSet *set = view.chart()->series().size() == 1
                             ? qobject_cast<QBarSeries *>(view.chart()->series().first())->barSets().first()
                             : nullptr;
    QVERIFY(set);
    QStringList barTexts;
    QRectF previous;
    for (QGraphicsSimpleTextItem *label : OwnLabels(&view)) {
        if (label->text().size() == 2 && !label->text().contains(QLatin1Char('.')))
            continue; // a category
        barTexts << label->text();
        QVERIFY2(!label->text().contains(QLatin1Char('e')), qPrintable(label->text()));
        // Every label of the chart the same way, shown or not.
        QCOMPARE(label->rotation(), upright ? -90.0 : 0.0);
        QCOMPARE(label->isVisible(), labelled);
        if (!label->isVisible())
            continue;
        const QRectF box = label->sceneBoundingRect();
        QVERIFY2(shown.contains(box), qPrintable(label->text()));
        QVERIFY2(!box.intersects(previous), qPrintable(label->text()));
        previous = box;
    }
    QCOMPARE(barTexts.size(), set->count());
    if (span == SpanFifteenDays) {
        // With the days' decimals, rounded; the tooltip keeps every watt-hour.
        QCOMPARE(barTexts.last(), QStringLiteral("0.04"));
        bool today = false;
        for (QGraphicsSimpleTextItem *label : OwnLabels(&view))
            today |= label->text() == QLatin1String("0.04") && label->isVisible();
        QCOMPARE(today, labelled);
        auto *series = qobject_cast<QBarSeries *>(view.chart()->series().first());
        emit series->hovered(true, set->count() - 1, series->barSets().first());
        QVERIFY2(view.toolTip().endsWith(QStringLiteral(": 0.042 kWh")), qPrintable(view.toolTip()));
    }
}

QTEST_MAIN(TestChartLabels)
#include "test_chartlabels.moc"
