// The energy table window and its model on a real meter.db.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "serial/serialportmgr.h"
#include "support/messageboxwatcher.h"
#include "support/meterfixture.h"
#include "support/readingrow.h"
#include "support/scopedcatalogue.h"
#include "ui/energymodel.h"
#include "ui/energytablewidget.h"
#include "ui/exportchoicedialog.h"

#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <ctime>

namespace {

const QString kReadingsMeter = QStringLiteral("COM4");

qint64 Utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

// Readings around two local midnights of Berlin: winter (UTC+1) and the
// night of the spring change (UTC+1, then UTC+2); two outside every range
// below, one of another meter.
bool WriteReadings()
{
    CycleWrites writes;
    const QList<ReadingRow> rows{
        MakeReading(Utc(2024, 1, 14, 22, 59, 59), 229.0, 1.0, 229.0, 1000),   // 23:59:59 on the 14th
        MakeReading(Utc(2024, 1, 15, 21, 50), 230.5, 2.25, 518.625, 1234567), // 22:50 on the 15th
        MakeReading(Utc(2024, 1, 15, 22, 59, 59), 231.0, 2.5, 577.5, 1234600),
        MakeReading(Utc(2024, 1, 15, 23, 0), 231.25, 2.5, 578.125, 1234601), // midnight, the 16th
        MakeReading(Utc(2024, 1, 15, 23, 10), 232.0, std::nullopt, 0.0, std::nullopt),
        MakeReading(Utc(2024, 1, 16, 23, 0), 229.0, 1.0, 229.0, 1300), // midnight, the 17th
        MakeReading(Utc(2024, 3, 31, 0, 30), 230.0, 1.5, 345.0, 2000),  // 01:30+01:00
        MakeReading(Utc(2024, 3, 31, 1, 0), 230.0, 1.5, 345.0, 2001),   // 03:00+02:00
    };
    for (const ReadingRow &row : rows)
        writes.AddReading(kReadingsMeter, row);
    writes.AddReading(QStringLiteral("COM1"), MakeReading(Utc(2024, 1, 15, 23, 30), 1.0, 1.0, 1.0, 1));
    return EnergyDbMgr::GetInstance()->WriteCycle(writes);
}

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

// The choice the export button opened, shown and waiting; a closed one may
// not be deleted yet.
ExportChoiceDialog *ExportChoiceOf(EnergyTableWidget *table)
{
    for (ExportChoiceDialog *dialog : table->findChildren<ExportChoiceDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Picks the readings of first to last (daily energy when first is null) and presses OK.
void Choose(ExportChoiceDialog *dialog, const QDate &first = QDate(), const QDate &last = QDate())
{
    if (first.isValid()) {
        dialog->findChild<QRadioButton *>(QStringLiteral("readingsButton"))->click();
        dialog->findChild<QDateEdit *>(QStringLiteral("fromEdit"))->setDate(first);
        dialog->findChild<QDateEdit *>(QStringLiteral("toEdit"))->setDate(last);
    } else {
        dialog->findChild<QRadioButton *>(QStringLiteral("dailyButton"))->click();
    }
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

// The file an export is sent to, through the picker: it holds longer, earlier
// contents that the export must replace, and the picker's questions are kept
// as caption, suggested file name, "1" when asked with a parent.
class ExportTarget {
public:
    ExportTarget()
    {
        QFile old(m_path);
        if (old.open(QIODevice::WriteOnly))
            old.write(QByteArray(4096, 'x'));
        EnergyTableWidget::SetFilePicker([this](QWidget *parent, const QString &caption, const QString &suggested) {
            m_asked << caption << QFileInfo(suggested).fileName() << QString::number(parent != nullptr);
            return m_path;
        });
    }
    ~ExportTarget() { EnergyTableWidget::SetFilePicker(nullptr); }
    ExportTarget(const ExportTarget &) = delete;
    ExportTarget &operator=(const ExportTarget &) = delete;

    [[nodiscard]] QString Path() const { return m_path; }
    [[nodiscard]] QString Folder() const { return m_dir.path(); }
    [[nodiscard]] const QStringList &Asked() const { return m_asked; }
    [[nodiscard]] QByteArray Contents() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath(QStringLiteral("out.csv"));
    QStringList m_asked;
};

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
    void exportChoiceInBothLanguages_data();
    void exportChoiceInBothLanguages();
    void exportRangeStaysOrdered();
    void exportWritesShownRecords_data();
    void exportWritesShownRecords();
    void exportReadingsOfDates_data();
    void exportReadingsOfDates();
    void exportCancelledWritesNothing_data();
    void exportCancelledWritesNothing();
    void exportFailureShowsError_data();
    void exportFailureShowsError();
    void exportReadingsWithoutDatabaseShowsError();

private:
    EnergyTableWidget *OpenTable(const QString &port);
    // Runs an export the way the user does: button, choice, file; returns
    // once its report is up (the readings are written in the background).
    void Export(EnergyTableWidget *table, MessageBoxWatcher &boxes, const QDate &first = QDate(),
                const QDate &last = QDate());
    // The export asked once for its file, wrote csv there and reported it in one box.
    static void CheckExported(const ExportTarget &target, const MessageBoxWatcher &boxes,
                              const QString &suggestedName, const QByteArray &csv, const QString &catalogue,
                              const QString &report);

    MeterFixture m_fixture;
};

void TestEnergyTable::initTestCase()
{
    // The readings' times carry the local offset: fix the zone they are read in.
    qputenv("TZ", "Europe/Berlin");
    tzset();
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

void TestEnergyTable::Export(EnergyTableWidget *table, MessageBoxWatcher &boxes, const QDate &first,
                             const QDate &last)
{
    const int before = boxes.Boxes().size();
    auto *button = table->findChild<QPushButton *>(QStringLiteral("exportButton"));
    button->click();
    ExportChoiceDialog *dialog = ExportChoiceOf(table);
    QVERIFY(dialog);
    Choose(dialog, first, last);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Boxes().size(), before + 1, 30000);
    QVERIFY(button->isEnabled());
    QTRY_VERIFY(!ExportChoiceOf(table));
}

void TestEnergyTable::CheckExported(const ExportTarget &target, const MessageBoxWatcher &boxes,
                                    const QString &suggestedName, const QByteArray &csv, const QString &catalogue,
                                    const QString &report)
{
    const QString caption = catalogue.isEmpty() ? QStringLiteral("导出") : QStringLiteral("Export");
    QCOMPARE(target.Asked(), (QStringList{caption, suggestedName, "1"}));
    QCOMPARE(target.Contents(), csv);
    QCOMPARE(boxes.Summary(), QStringList{report.arg(QDir::toNativeSeparators(target.Path()))});
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Information);
    QCOMPARE(boxes.Boxes().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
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
    QCOMPARE(Column(&model, 0), (QStringList{"2024-12-31", "2024-03-01"})); // newest first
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
    QCOMPARE(Column(view->model(), 0), (QStringList{"2026-12-31", "2026-01-01", "2025-12-31"}));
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
    ScopedCatalogue translator(catalogue);
    QVERIFY(translator.IsReady());

    QPointer<EnergyTableWidget> table = OpenTable(QStringLiteral("COM1"));
    auto *view = table->findChild<QTableView *>(QStringLiteral("tableView"));
    QCOMPARE((QStringList{view->model()->headerData(0, Qt::Horizontal).toString(),
                          view->model()->headerData(1, Qt::Horizontal).toString()}),
             headers);
    translator.Remove();
    QCOMPARE(table->windowTitle(), title);
    QCOMPARE(table->size(), QSize(555, 463));
    QCOMPARE(table->findChild<QPushButton *>(QStringLiteral("clearButton"))->text(), clearText);
    QCOMPARE(table->findChild<QPushButton *>(QStringLiteral("exportButton"))->text(), exportText);
    QVERIFY(!view->verticalHeader()->isVisible());
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(Column(view->model(), 1), (QStringList{"0.000", "1.234"}));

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
    ScopedCatalogue translator(catalogue);
    QVERIFY(translator.IsReady());
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Cancel);
    EnergyTableWidget *table = OpenTable(meter);
    table->findChild<QPushButton *>(QStringLiteral("clearButton"))->click();
    translator.Remove();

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

void TestEnergyTable::exportChoiceInBothLanguages_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("texts"); // title, the two choices, from, to, OK, Cancel

    QTest::newRow("Chinese") << ":/lang/res/tr_zh.qm"
                             << QStringList{"导出", "每日电能", "日期范围内的读数", "从", "到", "确定", "取消"};
    QTest::newRow("English") << ":/lang/res/tr_en.qm"
                             << QStringList{"Export", "Daily energy", "Readings of a date range", "From", "To",
                                            "OK", "Cancel"};
}

void TestEnergyTable::exportChoiceInBothLanguages()
{
    QFETCH(QString, catalogue);
    QFETCH(QStringList, texts);
    ScopedCatalogue translator(catalogue);
    QVERIFY(translator.IsReady());
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    translator.Remove();

    ExportChoiceDialog *dialog = ExportChoiceOf(table);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    auto *daily = dialog->findChild<QRadioButton *>(QStringLiteral("dailyButton"));
    auto *readings = dialog->findChild<QRadioButton *>(QStringLiteral("readingsButton"));
    auto *from = dialog->findChild<QDateEdit *>(QStringLiteral("fromEdit"));
    auto *to = dialog->findChild<QDateEdit *>(QStringLiteral("toEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QCOMPARE((QStringList{dialog->windowTitle(), daily->text(), readings->text(), labels.at(0)->text(),
                          labels.at(1)->text(), buttons->button(QDialogButtonBox::Ok)->text(),
                          buttons->button(QDialogButtonBox::Cancel)->text()}),
             texts);
    QCOMPARE(labels.at(0)->buddy(), from);
    QCOMPARE(labels.at(1)->buddy(), to);
    // Every text whole in the dialog's own size.
    for (QWidget *widget : std::initializer_list<QWidget *>{daily, readings, labels.at(0), labels.at(1)})
        QVERIFY(widget->width() >= widget->sizeHint().width());
    QVERIFY(dialog->width() <= table->width());

    // The daily energy as before, the range of the last seven days waiting for its choice.
    const QDate today = QDate::currentDate();
    QVERIFY(daily->isChecked());
    QCOMPARE(from->date(), today.addDays(-6));
    QCOMPARE(to->date(), today);
    QCOMPARE(from->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    QVERIFY(!from->isEnabled());
    QVERIFY(!to->isEnabled());
    readings->click();
    QVERIFY(from->isEnabled());
    QVERIFY(to->isEnabled());
    QCOMPARE(dialog->Choice().kind, ExportChoice::Kind::Readings);
    daily->click();
    QVERIFY(!from->isEnabled());
    QCOMPARE(dialog->Choice().kind, ExportChoice::Kind::DailyEnergy);
    delete table;
}

void TestEnergyTable::exportRangeStaysOrdered()
{
    const QDate today = QDate::currentDate();
    ExportChoiceDialog dialog(today);
    auto *from = dialog.findChild<QDateEdit *>(QStringLiteral("fromEdit"));
    auto *to = dialog.findChild<QDateEdit *>(QStringLiteral("toEdit"));

    // A start after the end carries the end with it.
    from->setDate(QDate(2024, 1, 5));
    to->setDate(QDate(2024, 1, 10));
    from->setDate(QDate(2024, 1, 12));
    QCOMPARE(dialog.Choice().first, QDate(2024, 1, 12));
    QCOMPARE(dialog.Choice().last, QDate(2024, 1, 12));
    // An end before the start is held at the start.
    to->setDate(QDate(2024, 1, 11));
    QCOMPARE(dialog.Choice().last, QDate(2024, 1, 12));
    // An earlier start leaves the end where it is.
    from->setDate(QDate(2023, 12, 30));
    to->setDate(QDate(2024, 1, 2));
    QCOMPARE(dialog.Choice().first, QDate(2023, 12, 30));
    QCOMPARE(dialog.Choice().last, QDate(2024, 1, 2));
    // Nothing after today.
    to->setDate(today.addDays(3));
    from->setDate(today.addDays(2));
    QCOMPARE(dialog.Choice().first, today);
    QCOMPARE(dialog.Choice().last, today);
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
    ExportTarget target;
    ScopedCatalogue translator(catalogue);
    QVERIFY(translator.IsReady());
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(port);
    Export(table, boxes);
    translator.Remove();

    CheckExported(target, boxes, suggestedName, csv, catalogue, report);
    delete table;
}

void TestEnergyTable::exportReadingsOfDates_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QString>("suggestedName");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("catalogue"); // empty: the Chinese sources
    QTest::addColumn<QString>("report");    // %1: the file

    const QByteArray header("time,voltage,current,power,energy_kwh\r\n");
    const QByteArray acrossMidnight = header +
                                      "2024-01-15T22:50:00.000+01:00,230.5,2.25,518.625,1234.567\r\n"
                                      "2024-01-15T23:59:59.000+01:00,231,2.5,577.5,1234.600\r\n"
                                      "2024-01-16T00:00:00.000+01:00,231.25,2.5,578.125,1234.601\r\n"
                                      "2024-01-16T00:10:00.000+01:00,232,,0,\r\n";
    QTest::newRow("across midnight") << QDate(2024, 1, 15) << QDate(2024, 1, 16)
                                     << "readings-COM4-2024-01-15--2024-01-16.csv" << acrossMidnight << ""
                                     << "提示|已导出4行到%1";
    QTest::newRow("across midnight, English") << QDate(2024, 1, 15) << QDate(2024, 1, 16)
                                              << "readings-COM4-2024-01-15--2024-01-16.csv" << acrossMidnight
                                              << ":/lang/res/tr_en.qm" << "Prompt|Rows exported to %1: 4";
    QTest::newRow("one day, across the spring change")
        << QDate(2024, 3, 31) << QDate(2024, 3, 31) << "readings-COM4-2024-03-31.csv"
        << header + "2024-03-31T01:30:00.000+01:00,230,1.5,345,2.000\r\n"
                    "2024-03-31T03:00:00.000+02:00,230,1.5,345,2.001\r\n"
        << "" << "提示|已导出2行到%1";
    QTest::newRow("no readings in the range") << QDate(2024, 2, 1) << QDate(2024, 2, 7)
                                              << "readings-COM4-2024-02-01--2024-02-07.csv" << header << ""
                                              << "提示|已导出0行到%1";
}

void TestEnergyTable::exportReadingsOfDates()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QString, suggestedName);
    QFETCH(QByteArray, csv);
    QFETCH(QString, catalogue);
    QFETCH(QString, report);
    m_fixture.Forget(kReadingsMeter);
    QVERIFY(WriteReadings());
    ExportTarget target;
    ScopedCatalogue translator(catalogue);
    QVERIFY(translator.IsReady());
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(kReadingsMeter);
    auto *button = table->findChild<QPushButton *>(QStringLiteral("exportButton"));
    button->click();
    ExportChoiceDialog *dialog = ExportChoiceOf(table);
    QVERIFY(dialog);
    Choose(dialog, first, last);
    // Busy until the background write has reported.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), catalogue.isEmpty() ? QStringLiteral("正在导出…") : QStringLiteral("Exporting…"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Boxes().size(), 1, 30000);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), catalogue.isEmpty() ? QStringLiteral("导出") : QStringLiteral("Export"));
    translator.Remove();

    CheckExported(target, boxes, suggestedName, csv, catalogue, report);
    QCOMPARE(QDir(target.Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"}); // no temporary left
    delete table;
}

void TestEnergyTable::exportCancelledWritesNothing_data()
{
    QTest::addColumn<bool>("choose"); // false: the choice itself is cancelled
    QTest::addColumn<bool>("readings");
    QTest::addColumn<int>("asked");

    QTest::newRow("choice cancelled") << false << false << 0;
    QTest::newRow("daily energy, no file") << true << false << 1;
    QTest::newRow("readings, no file") << true << true << 1;
}

void TestEnergyTable::exportCancelledWritesNothing()
{
    QFETCH(bool, choose);
    QFETCH(bool, readings);
    QFETCH(int, asked);
    QTemporaryDir dir;
    int picked = 0;
    EnergyTableWidget::SetFilePicker([&](QWidget *, const QString &, const QString &) {
        ++picked;
        return QString();
    });
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    table->OnClickedAtExportButton(false);
    ExportChoiceDialog *dialog = ExportChoiceOf(table);
    QVERIFY(dialog);
    if (!choose)
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    else if (readings)
        Choose(dialog, QDate(2024, 1, 15), QDate(2024, 1, 16));
    else
        Choose(dialog);
    EnergyTableWidget::SetFilePicker(nullptr);

    QCOMPARE(picked, asked);
    QVERIFY(!ExportChoiceOf(table));
    QVERIFY(table->findChild<QPushButton *>(QStringLiteral("exportButton"))->isEnabled());
    QVERIFY(QDir(dir.path()).isEmpty());
    QVERIFY(boxes.Boxes().isEmpty());
    delete table;
}

void TestEnergyTable::exportFailureShowsError_data()
{
    QTest::addColumn<bool>("readings");
    QTest::addColumn<QString>("file"); // in an empty folder

    QTest::newRow("daily energy, folder missing") << false << "missing/out.csv";
    QTest::newRow("daily energy, a folder there") << false << "out.csv/";
    QTest::newRow("readings, folder missing") << true << "missing/out.csv";
    QTest::newRow("readings, a folder there") << true << "out.csv/";
}

void TestEnergyTable::exportFailureShowsError()
{
    QFETCH(bool, readings);
    QFETCH(QString, file);
    m_fixture.Forget(kReadingsMeter);
    QVERIFY(WriteReadings());
    QTemporaryDir dir;
    if (file.endsWith(QLatin1Char('/'))) {
        file.chop(1);
        QVERIFY(QDir(dir.path()).mkdir(file));
    }
    const QString path = dir.filePath(file);
    EnergyTableWidget::SetFilePicker([&](QWidget *, const QString &, const QString &) { return path; });
    const QDate first = readings ? QDate(2024, 1, 15) : QDate();
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/res/tr_en.qm")));
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(kReadingsMeter);
    Export(table, boxes, first, QDate(2024, 1, 16));
    QCoreApplication::installTranslator(&english);
    Export(table, boxes, first, QDate(2024, 1, 16));
    QCoreApplication::removeTranslator(&english);
    EnergyTableWidget::SetFilePicker(nullptr);

    QCOMPARE(boxes.Boxes().size(), 2);
    const MessageBoxWatcher::Box chinese = boxes.Boxes().at(0);
    QCOMPARE(chinese.title, QStringLiteral("错误"));
    QVERIFY2(chinese.text.startsWith(QStringLiteral("无法导出到") + QDir::toNativeSeparators(path) + QLatin1Char('\n')),
             qPrintable(chinese.text));
    QVERIFY(chinese.text.size() > chinese.text.indexOf(QLatin1Char('\n')) + 1); // with the file's reason
    QCOMPARE(chinese.icon, QMessageBox::Warning);
    QCOMPARE(chinese.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.Boxes().at(1).title, QStringLiteral("Error"));
    QVERIFY2(boxes.Boxes().at(1).text.startsWith(QStringLiteral("Cannot export to ") + QDir::toNativeSeparators(path)),
             qPrintable(boxes.Boxes().at(1).text));
    // Nothing written, not even in part.
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    if (QFileInfo(path).isDir())
        QVERIFY(QDir(path).isEmpty());
    delete table;
}

void TestEnergyTable::exportReadingsWithoutDatabaseShowsError()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QFile old(path); // an earlier export stays as it was
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier\r\n");
    old.close();
    EnergyTableWidget::SetFilePicker([&](QWidget *, const QString &, const QString &) { return path; });
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/res/tr_en.qm")));
    MessageBoxWatcher boxes;
    EnergyTableWidget *table = OpenTable(QStringLiteral("COM1"));
    EnergyDbMgr::GetInstance()->Close();
    Export(table, boxes, QDate(2024, 1, 15), QDate(2024, 1, 16));
    QCoreApplication::installTranslator(&english);
    Export(table, boxes, QDate(2024, 1, 15), QDate(2024, 1, 16));
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_fixture.DatabasePath().toUtf8()), 0);
    EnergyTableWidget::SetFilePicker(nullptr);

    const QString shown = QDir::toNativeSeparators(path);
    QCOMPARE(boxes.Summary(), (QStringList{"错误|无法导出到" + shown + "\n无法读取存储的读数",
                                           "Error|Cannot export to " + shown + "\nCannot read the stored readings"}));
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Warning);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier\r\n"));
    delete table;
}

QTEST_MAIN(TestEnergyTable)
#include "test_energytable.moc"
