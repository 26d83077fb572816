#include "base/configmgr.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/tariff.h"
#include "support/messageboxwatcher.h"
#include "ui/tariffdialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QTableWidget *Table(QWidget *dialog, const char *name)
{
    return dialog->findChild<QTableWidget *>(QString::fromLatin1(name));
}

// Types into a cell as a user would: the cell's editor opened, filled, committed.
void TypeInto(QTableWidget *table, int row, int column, const QString &text)
{
    table->setCurrentCell(row, column);
    table->editItem(table->item(row, column));
    QLineEdit *editor = nullptr;
    for (QLineEdit *open : table->viewport()->findChildren<QLineEdit *>()) {
        if (open->isVisible())
            editor = open;
    }
    QVERIFY(editor);
    editor->selectAll();
    // Key clicks are ASCII only; Chinese comes as an input method commits it.
    if (text.toLatin1() == text.toUtf8())
        QTest::keyClicks(editor, text);
    else
        editor->insert(text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits in a queued call.
    QTRY_COMPARE(table->item(row, column)->text(), text);
}

} // namespace

class TestTariffDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void savedPlanIsInForceAndInTheFile();
    void uncheckedLeavesTheSinglePrice();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTariffDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(ConfigMgr::GetInstance()->Load(m_dir->path()));
    ConfigMgr::GetInstance()->GetValues()->price = 0.6;
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dir->path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    SetTariffPlans({}, 0.6);
}

void TestTariffDialog::cleanup()
{
    StopPeriodEnergyRebuild();
    EnergyDbMgr::GetInstance()->Close();
}

void TestTariffDialog::refusals_data()
{
    QTest::addColumn<QString>("table"); // "periodTable", "versionTable", or "weekendDatesEdit"
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // The defaults: 峰 08:00-11:00 18:00-22:00, 平 11:00-18:00 / 08:00-22:00, 谷 22:00-08:00 both.
    QTest::newRow("gap at 07:30")
        << "periodTable" << 2 << 1 << "22:00-07:30" << "工作日 07:30 不属于任何时段。";
    QTest::newRow("overlap at 07:00 on weekends")
        << "periodTable" << 1 << 2 << "07:00-22:00" << "周末 07:00 同时属于“平”和“谷”。";
    QTest::newRow("bad time") << "periodTable" << 0 << 1 << "8-11" << "“峰”的工作日时段“8-11”无效，请写成如 08:00-11:00 18:00-22:00。";
    QTest::newRow("repeated name") << "periodTable" << 2 << 0 << "峰" << "时段名称“峰”重复。";
    QTest::newRow("price with five decimals")
        << "versionTable" << 0 << 2 << "0.61234"
        << "“平”自 2026-01-01 起的电价“0.61234”无效，请输入0到9999.9999之间、最多四位小数的数值。";
    QTest::newRow("negative price") << "versionTable" << 0 << 3 << "-0.3"
                                    << "“谷”自 2026-01-01 起的电价“-0.3”无效，请输入0到9999.9999之间、最多四位小数的数值。";
    QTest::newRow("bad date") << "versionTable" << 0 << 0 << "2026-02-30"
                              << "第1行电价的起始日期“2026-02-30”无效，请写成如 2026-01-01。";
    QTest::newRow("bad holiday") << "weekendDatesEdit" << 0 << 0 << "2026-10-01 soon"
                                 << "按周末计价的日期“soon”无效，请写成如 2026-10-01。";
}

void TestTariffDialog::refusals()
{
    QFETCH(QString, table);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TariffDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QCheckBox *>(QStringLiteral("enabledBox"))->setChecked(true);
    TypeInto(Table(&dialog, "versionTable"), 0, 0, QStringLiteral("2026-01-01"));
    if (table == QLatin1String("weekendDatesEdit")) {
        auto *edit = dialog.findChild<QLineEdit *>(table);
        edit->setFocus();
        QTest::keyClicks(edit, text);
    } else {
        TypeInto(Table(&dialog, qPrintable(table)), row, column, text);
    }
    MessageBoxWatcher boxes;
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), QStringList{QStringLiteral("警告|") + message});
    QVERIFY(dialog.isVisible());
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->tariffs.isEmpty());
    QCOMPARE(TariffPlanOf(QStringLiteral("COM1"))->periods.size(), 1);
}

void TestTariffDialog::savedPlanIsInForceAndInTheFile()
{
    TariffDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QCheckBox *>(QStringLiteral("enabledBox"))->setChecked(true);
    QTableWidget *versions = Table(&dialog, "versionTable");
    TypeInto(versions, 0, 0, QStringLiteral("2026-01-01"));
    TypeInto(versions, 0, 1, QStringLiteral("1.0327"));
    TypeInto(versions, 0, 3, QStringLiteral("0.2767"));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("addVersionButton")), Qt::LeftButton);
    QCOMPARE(versions->rowCount(), 2);
    TypeInto(versions, 1, 0, QStringLiteral("2026-07-01"));
    TypeInto(versions, 1, 1, QStringLiteral("1.1"));
    MessageBoxWatcher boxes;
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    QVERIFY2(boxes.Summary().isEmpty(), qPrintable(boxes.Summary().join('\n')));
    QVERIFY(!dialog.isVisible());

    const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(QStringLiteral("COM1"));
    QCOMPARE(plan->periods.size(), 3);
    const int july = static_cast<int>(QDate(1970, 1, 1).daysTo(QDate(2026, 7, 2)));
    // The new row takes the prices above it until changed.
    QCOMPARE(PriceOnDay(*plan, july, 0), qint64(11000));
    QCOMPARE(PriceOnDay(*plan, july, 1), qint64(6000));
    QCOMPARE(PriceOnDay(*plan, july - 10, 0), qint64(10327));
    QFile file(m_dir->path() + QStringLiteral("/cfg.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.contains("prices_1=1.0327 0.60 0.2767"), content.constData());
    QVERIFY2(content.contains("prices_2=1.10 0.60 0.2767"), content.constData());
    QVERIFY2(content.contains("workday_1=08:00-11:00 18:00-22:00"), content.constData());
}

void TestTariffDialog::uncheckedLeavesTheSinglePrice()
{
    ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    TariffDialog first;
    first.findChild<QCheckBox *>(QStringLiteral("enabledBox"))->setChecked(true);
    QTest::mouseClick(first.findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    QCOMPARE(values->tariffs.size(), 1);

    TariffDialog second;
    auto *enabled = second.findChild<QCheckBox *>(QStringLiteral("enabledBox"));
    QVERIFY(enabled->isChecked());
    enabled->setChecked(false);
    QVERIFY(!Table(&second, "periodTable")->isEnabled());
    QTest::mouseClick(second.findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    QVERIFY(values->tariffs.isEmpty());
    QCOMPARE(TariffPlanOf(QStringLiteral("COM1"))->periods.size(), 1);
    QCOMPARE(PriceOnDay(*TariffPlanOf(QStringLiteral("COM1")), 0, 0), qint64(6000));
}

QTEST_MAIN(TestTariffDialog)
#include "test_tariffdialog.moc"
