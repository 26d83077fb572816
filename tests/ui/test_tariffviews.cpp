// The energy table, the bars and the live panel of a meter priced by a
// tariff plan, from a real meter.db written as the polling cycle writes it.
#include "base/configmgr.h"
#include "data/dayenergy.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"
#include "data/tariff.h"
#include "serial/serialportmgr.h"
#include "support/barlabels.h"
#include "support/tariffplans.h"
#include "ui/energycategories.h"
#include "ui/energycolumnchart.h"
#include "ui/energymodel.h"
#include "ui/energytablewidget.h"
#include "ui/livepanel.h"
#include "ui/periodbars.h"

#include <QComboBox>
#include <QDateTime>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kMeter = QStringLiteral("COM5");

// 1.000 kWh of peak and 0.500 of valley on the date (by default): 1.00 + 0.15.
void WriteDay(const QDate &date, qint32 start, const QString &meter = kMeter, qint32 peak = 1000,
              qint32 valley = 500)
{
    ForgetAllDayEnergyStates();
    const QList<QPair<QTime, qint32>> readings{{QTime(9, 0), start},
                                               {QTime(10, 0), start + peak},
                                               {QTime(22, 30), start + peak},
                                               {QTime(23, 0), start + peak + valley}};
    for (const auto &reading : readings) {
        CycleWrites writes;
        RecordDayEnergy(meter, reading.second, 2000, QDateTime(date, reading.first).toMSecsSinceEpoch(), writes);
        QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
    }
}

QStringList Row(const QAbstractItemModel *model, int row)
{
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->index(row, column).data().toString();
    return cells;
}

} // namespace

class TestTariffViews : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tableHasPeriodsCostAndTotal();
    void rangeOfTheTablePicksTheDays();
    void monthBarCostsAreTheirDays();
    void stackedBarLabelsAgreeWithTheirTooltips();
    void panelShowsTodaysCostBesideTheLifetimeCost();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QDate m_first;     // of this month
    QDate m_lastMonth; // the day before
};

void TestTariffViews::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(ConfigMgr::GetInstance()->Load(m_dir->path()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dir->path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    SetTariffPlans({PeakValleyPlan()}, 0.6);
    const QDate today = QDate::currentDate();
    m_first = QDate(today.year(), today.month(), 1);
    m_lastMonth = m_first.addDays(-1);
    WriteDay(m_lastMonth, 0);
    WriteDay(m_first, 5000);
}

void TestTariffViews::cleanup()
{
    EnergyDbMgr::GetInstance()->Close();
    SetTariffPlans({}, 0);
}

void TestTariffViews::tableHasPeriodsCostAndTotal()
{
    EnergyModel model;
    model.Load(kMeter);
    QCOMPARE(model.columnCount(), 5);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"日期", "千瓦时", "峰 千瓦时", "谷 千瓦时", "电费（元）"}));
    QCOMPARE(model.rowCount(), 3);
    const QString format = QStringLiteral("yyyy-MM-dd");
    // Newest first, the sums last.
    QCOMPARE(Row(&model, 0), (QStringList{m_first.toString(format), "1.500", "1.000", "0.500", "1.15"}));
    QCOMPARE(Row(&model, 1), (QStringList{m_lastMonth.toString(format), "1.500", "1.000", "0.500", "1.15"}));
    QCOMPARE(Row(&model, 2), (QStringList{"合计", "3.000", "2.000", "1.000", "2.30"}));
    QCOMPARE(model.index(2, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // The old columns first and as they were; the sums row is no day.
    QCOMPARE(model.ToCsv(), ("date,energy_kwh,峰_kwh,谷_kwh,cost\r\n" + m_lastMonth.toString(format) +
                             ",1.500,1.000,0.500,1.15\r\n" + m_first.toString(format) + ",1.500,1.000,0.500,1.15\r\n")
                                .toUtf8());
}

void TestTariffViews::rangeOfTheTablePicksTheDays()
{
    EnergyTableWidget table;
    table.setAttribute(Qt::WA_DeleteOnClose, false);
    table.SetPortName(kMeter);
    auto *range = table.findChild<QComboBox *>(QStringLiteral("rangeComboBox"));
    const QAbstractItemModel *model = table.findChild<QTableView *>()->model();
    QCOMPARE(model->rowCount(), 3);
    range->setCurrentIndex(1); // this month
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(Row(model, 0).first(), m_first.toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(Row(model, 1), (QStringList{"合计", "1.500", "1.000", "0.500", "1.15"}));
    range->setCurrentIndex(2); // last month
    QCOMPARE(Row(model, 0).first(), m_lastMonth.toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(model->rowCount(), 2);
}

void TestTariffViews::monthBarCostsAreTheirDays()
{
    WriteDay(m_lastMonth.addDays(-1), 10000);
    const QList<PeriodBars::Bar> bars =
        PeriodBars::LoadBars(kMeter, m_first, {QDate(m_lastMonth.year(), m_lastMonth.month(), 1), m_first});
    QCOMPARE(bars.size(), 2);
    QCOMPARE(bars.at(0).energy, qint64(3000));
    QCOMPARE(bars.at(0).periods, (QVector<qint64>{2000, 1000}));
    QCOMPARE(bars.at(0).costCents, qint64(230));
    QCOMPARE(bars.at(1).costCents, qint64(115));
    const QList<PeriodBars::Bar> days = PeriodBars::LoadBars(kMeter, m_first, {});
    QCOMPARE(days.size(), 15);
    QCOMPARE(days.last().name, m_first.toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(days.at(13).costCents, qint64(115));

    // Without a plan nothing is stacked.
    SetTariffPlans({}, 0.6);
    QVERIFY(PeriodBars::LoadBars(kMeter, m_first, {}).isEmpty());
}

// The stacked bars' labels share their decimals and round what the tooltip
// gives, from the bar's own watt-hours: 2.675 kWh is "2.68", though the
// double nearest to it would print as "2.67".
void TestTariffViews::stackedBarLabelsAgreeWithTheirTooltips()
{
    const QString meter = QStringLiteral("COM6");
    const QDate today = DateOfDayNumber(EnergyDbMgr::CurrentDayNumber());
    WriteDay(today.addDays(-1), 0, meter, 2345, 330);
    WriteDay(today, 20000, meter, 40, 2);
    SerialPortMgr::GetInstance()->SetCurrentPort(meter);
    EnergyColumnChart chart;
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.Reload();
    QCoreApplication::processEvents();
    auto *periods = chart.findChild<PeriodBars *>();
    QVERIFY(periods && periods->IsShown());
    QCOMPARE(chart.chart()->series(), (QList<QtCharts::QAbstractSeries *>{periods->Series()}));

    QStringList labels;
    for (int i = 0; i < 13; ++i)
        labels << QStringLiteral("0.00");
    labels << QStringLiteral("2.68") << QStringLiteral("0.04");
    QCOMPARE(BarLabelsOf(&chart), labels);
    const QString yesterday = today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(periods->ToolTip(13).split(QLatin1Char('\n')).mid(0, 3),
             (QStringList{yesterday + ": 2.675 kWh", "峰 2.345 kWh", "谷 0.330 kWh"}));
    QVERIFY2(periods->ToolTip(14).startsWith(today.toString(QStringLiteral("yyyy-MM-dd")) + ": 0.042 kWh"),
             qPrintable(periods->ToolTip(14)));
}

void TestTariffViews::panelShowsTodaysCostBesideTheLifetimeCost()
{
    LivePanel::Values values;
    values.energy = 12345;
    values.price = 0.6;
    QCOMPARE(LivePanel::PanelTexts(values).mid(7, 2), (QStringList{"单价:0.60元", "电费:7.41元"}));
    values.todayCostCents = 115;
    QCOMPARE(LivePanel::PanelTexts(values).mid(7, 2), (QStringList{"今日电费:1.15元", "电费:7.41元"}));
}

QTEST_MAIN(TestTariffViews)
#include "test_tariffviews.moc"
