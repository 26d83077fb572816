// The energy table window and its model on a real meter.db.
#include "data/energydbmgr.h"
#include "support/messageboxwatcher.h"
#include "support/testdatadir.h"
#include "ui/energymodel.h"
#include "ui/energytablewidget.h"

#include <QDate>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTranslator>
#include <QtTest>

namespace {

int DayOf(const QDate &date)
{
    return static_cast<int>(QDate(1970, 1, 1).daysTo(date));
}

QStringList Column(const QAbstractItemModel *model, int column)
{
    QStringList values;
    for (int row = 0; row < model->rowCount(); ++row)
        values << model->index(row, column).data().toString();
    return values;
}

} // namespace

class TestEnergyTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void modelShowsDateAndKwh_data();
    void modelShowsDateAndKwh();
    void modelAnswersDisplayRoleOnly();
    void windowInBothLanguages_data();
    void windowInBothLanguages();
    void noCurrentPortGivesEmptyTable();
    void clearAsksThenDeletesAndReloads();
    void clearDeclinedKeepsRecords();
    void clearFailureKeepsTable();

private:
    EnergyTableWidget *OpenTable(const QString &port);

    TestDataDir m_dataDir;
};

void TestEnergyTable::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
}

void TestEnergyTable::init()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (const QString &meter : {QStringLiteral("COM1"), QStringLiteral("COM2")})
        QVERIFY(db->DeleteDayRecords(meter));
    db->UpsertDayEnergy(QStringLiteral("COM1"), 1234, DayOf(QDate(2024, 3, 1)));
    db->UpsertDayEnergy(QStringLiteral("COM1"), 0, DayOf(QDate(2024, 12, 31)));
    db->UpsertDayEnergy(QStringLiteral("COM2"), 5, DayOf(QDate(2024, 3, 2)));
}

EnergyTableWidget *TestEnergyTable::OpenTable(const QString &port)
{
    auto *table = new EnergyTableWidget();
    table->SetPortName(port);
    table->show();
    return table;
}

void TestEnergyTable::modelShowsDateAndKwh_data()
{
    QTest::addColumn<int>("energy");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<double>("kwh");

    QTest::newRow("1234 on 1 March 2024") << 1234 << QDate(2024, 3, 1) << "03-01" << 1.234;
    QTest::newRow("0 on 31 December") << 0 << QDate(2023, 12, 31) << "12-31" << 0.0;
    QTest::newRow("leap day") << 2000500 << QDate(2024, 2, 29) << "02-29" << 2000.5;
    QTest::newRow("day 0") << -7 << QDate(1970, 1, 1) << "01-01" << -0.007;
}

void TestEnergyTable::modelShowsDateAndKwh()
{
    QFETCH(int, energy);
    QFETCH(QDate, date);
    QFETCH(QString, dateText);
    QFETCH(double, kwh);
    const QString meter = QStringLiteral("COM9");
    QVERIFY(EnergyDbMgr::GetInstance()->DeleteDayRecords(meter));
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, energy, DayOf(date));

    EnergyModel model;
    model.Load(meter);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.index(0, 0).data().toString(), dateText);
    QCOMPARE(model.index(0, 1).data().type(), QVariant::Double);
    QCOMPARE(model.index(0, 1).data().toDouble(), kwh);
}

void TestEnergyTable::modelAnswersDisplayRoleOnly()
{
    EnergyModel model;
    model.Load(QStringLiteral("COM1"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(Column(&model, 0), (QStringList{"03-01", "12-31"})); // the database's order
    QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
    QVERIFY(!model.index(0, 1).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(2, 0)).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("日期"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("千瓦时"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1); // the base class' row number

    model.Load(QString());
    QCOMPARE(model.rowCount(), 0);
}

void TestEnergyTable::windowInBothLanguages_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("clearText");

    QTest::newRow("Chinese") << ":/lang/res/tr_zh.qm" << "电能" << "清除";
    QTest::newRow("English") << ":/lang/res/tr_en.qm" << "Energy" << "Clear";
}

void TestEnergyTable::windowInBothLanguages()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, title);
    QFETCH(QString, clearText);
    QTranslator translator;
    QVERIFY(translator.load(catalogue));
    QCoreApplication::installTranslator(&translator);

    QPointer<EnergyTableWidget> table = OpenTable(QStringLiteral("COM1"));
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(table->windowTitle(), title);
    QCOMPARE(table->size(), QSize(555, 463));
    QCOMPARE(table->findChild<QPushButton *>(QStringLiteral("clearButton"))->text(), clearText);
    auto *view = table->findChild<QTableView *>(QStringLiteral("tableView"));
    QVERIFY(!view->verticalHeader()->isVisible());
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("日期"));
    QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("千瓦时"));
    QCOMPARE(Column(view->model(), 1), (QStringList{"1.234", "0"}));

    table->close();
    QTRY_VERIFY(table.isNull()); // deletes itself with its model
}

void TestEnergyTable::noCurrentPortGivesEmptyTable()
{
    EnergyTableWidget *table = OpenTable(QString());
    auto *view = table->findChild<QTableView *>(QStringLiteral("tableView"));
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->model()->columnCount(), 2);
    QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("千瓦时"));
    delete table;
}

void TestEnergyTable::clearAsksThenDeletesAndReloads()
{
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Yes);
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->findChild<QPushButton *>(QStringLiteral("clearButton"))->click();

    QCOMPARE(boxes.Summary(), (QStringList{"提示|您确定清除COM1的电能记录?", "提示|清除成功"}));
    QCOMPARE(boxes.Boxes().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 0);
    QList<QPair<int, int>> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(QStringLiteral("COM1"), rows));
    QVERIFY(rows.isEmpty());
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(QStringLiteral("COM2"), rows));
    QCOMPARE(rows.size(), 1); // other meters keep theirs
    delete table;
}

void TestEnergyTable::clearDeclinedKeepsRecords()
{
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::No);
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->OnClickedAtClearButton(false);

    QCOMPARE(boxes.Summary(), QStringList{"提示|您确定清除COM1的电能记录?"});
    QList<QPair<int, int>> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(QStringLiteral("COM1"), rows));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 2);
    delete table;
}

void TestEnergyTable::clearFailureKeepsTable()
{
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Yes);
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    EnergyDbMgr::GetInstance()->Close();
    table->OnClickedAtClearButton(false);
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);

    QCOMPARE(boxes.Summary(), (QStringList{"提示|您确定清除COM1的电能记录?", "提示|清除失败"}));
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 2);
    delete table;
}

QTEST_MAIN(TestEnergyTable)
#include "test_energytable.moc"
