// The energy table window and its model on a real meter.db.
#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/messageboxwatcher.h"
#include "support/meterfixture.h"
#include "ui/energymodel.h"
#include "ui/energytablewidget.h"

#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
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
    void cleanup();

    void modelShowsDateAndKwh_data();
    void modelShowsDateAndKwh();
    void modelAnswersDisplayRoleOnly();
    void datesAcrossYearBoundary();
    void windowInBothLanguages_data();
    void windowInBothLanguages();
    void noCurrentPortGivesEmptyTable();
    void clearAsksThenDeletesAndReloads();
    void clearConfirmationNamesMeter_data();
    void clearConfirmationNamesMeter();
    void clearFailureKeepsTable();
    void exportWritesShownRecords_data();
    void exportWritesShownRecords();
    void exportCancelledWritesNothing();
    void exportFailureShowsError();

private:
    EnergyTableWidget *OpenTable(const QString &port);

    MeterFixture m_fixture;
};

void TestEnergyTable::initTestCase()
{
    QVERIFY(m_fixture.Start(1));
}

void TestEnergyTable::cleanup()
{
    m_fixture.Reset();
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
    QTest::addColumn<QString>("kwhText");
    QTest::addColumn<QByteArray>("csvRow");

    QTest::newRow("1234 on 1 March 2024") << 1234 << QDate(2024, 3, 1) << "2024-03-01" << "1.234"
                                          << QByteArray("2024-03-01,1.234");
    QTest::newRow("0 on 31 December") << 0 << QDate(2023, 12, 31) << "2023-12-31" << "0.000"
                                      << QByteArray("2023-12-31,0.000");
    QTest::newRow("leap day") << 2000500 << QDate(2024, 2, 29) << "2024-02-29" << "2000.500"
                              << QByteArray("2024-02-29,2000.500");
    QTest::newRow("one count") << 1 << QDate(2025, 1, 1) << "2025-01-01" << "0.001"
                               << QByteArray("2025-01-01,0.001");
    QTest::newRow("day 0") << -7 << QDate(1970, 1, 1) << "1970-01-01" << "-0.007"
                           << QByteArray("1970-01-01,-0.007");
    QTest::newRow("largest count") << 2147483647 << QDate(2030, 7, 9) << "2030-07-09" << "2147483.647"
                                   << QByteArray("2030-07-09,2147483.647");
}

void TestEnergyTable::modelShowsDateAndKwh()
{
    QFETCH(int, energy);
    QFETCH(QDate, date);
    QFETCH(QString, dateText);
    QFETCH(QString, kwhText);
    QFETCH(QByteArray, csvRow);
    const QString meter = QStringLiteral("COM9");
    QVERIFY(EnergyDbMgr::GetInstance()->DeleteDayRecords(meter));
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, energy, DayOf(date));

    EnergyModel model;
    model.Load(meter);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.index(0, 0).data().toString(), dateText);
    QCOMPARE(model.index(0, 1).data().toString(), kwhText);
    QCOMPARE(model.index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QVERIFY(!model.index(0, 0).data(Qt::TextAlignmentRole).isValid()); // dates keep the view's default
    QCOMPARE(model.ToCsv(), "date,energy_kwh\r\n" + csvRow + "\r\n");
}

void TestEnergyTable::modelAnswersDisplayRoleOnly()
{
    EnergyModel model;
    model.Load(QStringLiteral("COM1"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(Column(&model, 0), (QStringList{"2024-03-01", "2024-12-31"})); // the database's order
    QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
    QVERIFY(!model.index(0, 1).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(2, 0)).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("日期"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("千瓦时"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1); // the base class' row number

    model.Load(QString());
    QCOMPARE(model.rowCount(), 0);
}

void TestEnergyTable::datesAcrossYearBoundary()
{
    const QString meter = QStringLiteral("COM8");
    m_fixture.Forget(meter);
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (const QDate &date : {QDate(2025, 12, 31), QDate(2026, 1, 1), QDate(2026, 12, 31)})
        db->UpsertDayEnergy(meter, 1000, DayOf(date));

    EnergyTableWidget *table = OpenTable(meter);
    const QTableView *view = table->findChild<QTableView *>();
    QCOMPARE(Column(view->model(), 0), (QStringList{"2025-12-31", "2026-01-01", "2026-12-31"}));
    QCOMPARE(Column(view->model(), 1), (QStringList{"1.000", "1.000", "1.000"}));
    // The whole date fits its column.
    QVERIFY(view->columnWidth(0) > view->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-31")));
    delete table;
}

void TestEnergyTable::windowInBothLanguages_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("clearText");
    QTest::addColumn<QString>("exportText");
    QTest::addColumn<QStringList>("headers");

    QTest::newRow("Chinese") << ":/lang/res/tr_zh.qm" << "电能" << "清除" << "导出" << QStringList{"日期", "千瓦时"};
    QTest::newRow("English") << ":/lang/res/tr_en.qm" << "Energy" << "Clear" << "Export" << QStringList{"Date", "kWh"};
}

void TestEnergyTable::windowInBothLanguages()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, title);
    QFETCH(QString, clearText);
    QFETCH(QString, exportText);
    QFETCH(QStringList, headers);
    QTranslator translator;
    QVERIFY(translator.load(catalogue));
    QCoreApplication::installTranslator(&translator);

    QPointer<EnergyTableWidget> table = OpenTable(QStringLiteral("COM1"));
    auto *view = table->findChild<QTableView *>(QStringLiteral("tableView"));
    QCOMPARE((QStringList{view->model()->headerData(0, Qt::Horizontal).toString(),
                          view->model()->headerData(1, Qt::Horizontal).toString()}),
             headers);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(table->windowTitle(), title);
    QCOMPARE(table->size(), QSize(555, 463));
    QCOMPARE(table->findChild<QPushButton *>(QStringLiteral("clearButton"))->text(), clearText);
    QCOMPARE(table->findChild<QPushButton *>(QStringLiteral("exportButton"))->text(), exportText);
    QVERIFY(!view->verticalHeader()->isVisible());
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(Column(view->model(), 1), (QStringList{"1.234", "0.000"}));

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
    QCOMPARE(boxes.Boxes().at(0).buttons, QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 0);
    QList<QPair<int, int>> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(QStringLiteral("COM1"), rows));
    QVERIFY(rows.isEmpty());
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(QStringLiteral("COM2"), rows));
    QCOMPARE(rows.size(), 1); // other meters keep theirs
    delete table;
}

void TestEnergyTable::clearConfirmationNamesMeter_data()
{
    QTest::addColumn<QString>("catalogue"); // empty: the Chinese sources
    QTest::addColumn<QString>("alias");     // empty: the meter is not open
    QTest::addColumn<QString>("question");  // %1: the meter's name

    QTest::newRow("open meter") << "" << "厨房" << "您确定清除厨房（%1）的电能记录?";
    QTest::newRow("open meter, English") << ":/lang/res/tr_en.qm" << "Kitchen"
                                         << "Clear the energy records of Kitchen (%1)?";
    QTest::newRow("alias is the name") << "" << "=" << "您确定清除%1的电能记录?";
    QTest::newRow("meter closed since") << "" << "" << "您确定清除%1的电能记录?";
}

void TestEnergyTable::clearConfirmationNamesMeter()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, alias);
    QFETCH(QString, question);
    const QString meter = m_fixture.Path(0);
    if (alias == QLatin1String("="))
        alias = meter;
    if (!alias.isEmpty())
        QVERIFY(SerialPortMgr::GetInstance()->OpenPort(meter, alias, 9600));
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, 42, DayOf(QDate(2025, 6, 1)));
    QTranslator translator;
    if (!catalogue.isEmpty()) {
        QVERIFY(translator.load(catalogue));
        QCoreApplication::installTranslator(&translator);
    }
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Cancel);
    EnergyTableWidget *table = OpenTable(meter);
    table->findChild<QPushButton *>(QStringLiteral("clearButton"))->click();
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(boxes.Boxes().size(), 1);
    const MessageBoxWatcher::Box box = boxes.Boxes().first();
    QCOMPARE(box.text, question.arg(meter));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Cancel);
    QVERIFY(!box.hasParent);
    QList<QPair<int, int>> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(meter, rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 1);
    delete table;
}

void TestEnergyTable::clearFailureKeepsTable()
{
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Yes);
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    EnergyDbMgr::GetInstance()->Close();
    table->OnClickedAtClearButton(false);
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_fixture.DatabasePath().toUtf8()), 0);

    QCOMPARE(boxes.Summary(), (QStringList{"提示|您确定清除COM1的电能记录?", "提示|清除失败"}));
    QCOMPARE(table->findChild<QTableView *>()->model()->rowCount(), 2);
    delete table;
}

void TestEnergyTable::exportWritesShownRecords_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("suggestedName");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("catalogue"); // empty: the Chinese sources
    QTest::addColumn<QString>("report");    // %1: the file

    const QByteArray twoRecords("date,energy_kwh\r\n2024-03-01,1.234\r\n2024-12-31,0.000\r\n");
    QTest::newRow("two records") << "COM1"
                                 << "energy-COM1.csv" << twoRecords << "" << "提示|已导出2行到%1";
    QTest::newRow("two records, English") << "COM1"
                                          << "energy-COM1.csv" << twoRecords << ":/lang/res/tr_en.qm"
                                          << "Prompt|Rows exported to %1: 2";
    QTest::newRow("one record") << "COM2"
                                << "energy-COM2.csv" << QByteArray("date,energy_kwh\r\n2024-03-02,0.005\r\n")
                                << "" << "提示|已导出1行到%1";
    QTest::newRow("device path") << "/dev/COM2"
                                 << "energy-dev_COM2.csv" << QByteArray("date,energy_kwh\r\n") << ""
                                 << "提示|已导出0行到%1";
    QTest::newRow("no meter") << "" << "energy-meter.csv" << QByteArray("date,energy_kwh\r\n") << ""
                              << "提示|已导出0行到%1";
}

void TestEnergyTable::exportWritesShownRecords()
{
    QFETCH(QString, port);
    QFETCH(QString, suggestedName);
    QFETCH(QByteArray, csv);
    QFETCH(QString, catalogue);
    QFETCH(QString, report);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QFile old(path); // an earlier export is replaced, not appended to
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents that are longer than the new ones\n");
    old.close();
    QStringList asked;
    EnergyTableWidget::SetFilePicker([&](QWidget *parent, const QString &caption, const QString &suggested) {
        asked << caption << QFileInfo(suggested).fileName() << QString::number(parent != nullptr);
        return path;
    });
    QTranslator translator;
    if (!catalogue.isEmpty()) {
        QVERIFY(translator.load(catalogue));
        QCoreApplication::installTranslator(&translator);
    }
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(port);
    table->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    QCoreApplication::removeTranslator(&translator);
    EnergyTableWidget::SetFilePicker(nullptr);

    const QString caption = catalogue.isEmpty() ? QStringLiteral("导出") : QStringLiteral("Export");
    QCOMPARE(asked, (QStringList{caption, suggestedName, "1"}));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), csv);
    QCOMPARE(boxes.Summary(), QStringList{report.arg(QDir::toNativeSeparators(path))});
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Information);
    QCOMPARE(boxes.Boxes().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    delete table;
}

void TestEnergyTable::exportCancelledWritesNothing()
{
    QTemporaryDir dir;
    int asked = 0;
    EnergyTableWidget::SetFilePicker([&](QWidget *, const QString &, const QString &) {
        ++asked;
        return QString();
    });
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->OnClickedAtExportButton(false);
    EnergyTableWidget::SetFilePicker(nullptr);

    QCOMPARE(asked, 1);
    QVERIFY(QDir(dir.path()).isEmpty());
    QVERIFY(boxes.Boxes().isEmpty());
    delete table;
}

void TestEnergyTable::exportFailureShowsError()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/out.csv"));
    EnergyTableWidget::SetFilePicker([&](QWidget *, const QString &, const QString &) { return path; });
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/res/tr_en.qm")));
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->OnClickedAtExportButton(false);
    QCoreApplication::installTranslator(&english);
    table->OnClickedAtExportButton(false);
    QCoreApplication::removeTranslator(&english);
    EnergyTableWidget::SetFilePicker(nullptr);

    QCOMPARE(boxes.Boxes().size(), 2);
    const MessageBoxWatcher::Box chinese = boxes.Boxes().at(0);
    QCOMPARE(chinese.title, QStringLiteral("错误"));
    QVERIFY2(chinese.text.startsWith(QStringLiteral("无法导出到") + QDir::toNativeSeparators(path) + QLatin1Char('\n')),
             qPrintable(chinese.text));
    QCOMPARE(chinese.icon, QMessageBox::Warning);
    QCOMPARE(chinese.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.Boxes().at(1).title, QStringLiteral("Error"));
    QVERIFY2(boxes.Boxes().at(1).text.startsWith(QStringLiteral("Cannot export to ") + QDir::toNativeSeparators(path)),
             qPrintable(boxes.Boxes().at(1).text));
    QVERIFY(!QFile::exists(path));
    delete table;
}

QTEST_MAIN(TestEnergyTable)
#include "test_energytable.moc"
