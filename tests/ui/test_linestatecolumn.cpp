// The state column of the terminal settings: open, retrying since when
// after the device went away, nothing for a row whose meter is not open.
#include "base/configmgr.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "ui/linestatecolumn.h"
#include "ui/settingportdialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <tuple>

class TestLineStateColumn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void rowsShowTheirLines();
    void dialogHasTheColumn_data();
    void dialogHasTheColumn();

private:
    MeterFixture m_fixture;
};

void TestLineStateColumn::initTestCase()
{
    QVERIFY(m_fixture.Start(1));
}

void TestLineStateColumn::cleanup()
{
    m_fixture.Reset();
    ConfigMgr::GetInstance()->GetValues()->ports.clear();
    ConfigMgr::GetInstance()->GetValues()->nets.clear();
}

void TestLineStateColumn::rowsShowTheirLines()
{
    QVERIFY(m_fixture.OpenAll());
    QWidget form;
    auto *grid = new QGridLayout(&form);
    grid->addWidget(new QLabel(QStringLiteral("header")), 0, 0);
    const QStringList meters = {QStringLiteral("/dev/not-open"), QString(), m_fixture.Path(0)};
    // The open meter's row comes after the column was made.
    LineStateColumn column(grid, QStringLiteral("状态"), QStringLiteral("state%1"), 2,
                           [&meters](int i) { return meters[i]; }, &form);
    QVERIFY(!grid->itemAtPosition(3, 1));
    column.AddRow();
    const auto text = [grid](int row) { return qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget())->text(); };
    QCOMPARE(qobject_cast<QLabel *>(grid->itemAtPosition(0, 1)->widget())->text(), QStringLiteral("状态"));
    QCOMPARE(grid->itemAtPosition(3, 1)->widget()->objectName(), QStringLiteral("state3"));
    QCOMPARE(text(3), QStringLiteral("已打开"));
    QCOMPARE(text(1), QString());
    QCOMPARE(text(2), QString());
    m_fixture.Meter(0).Close();
    QTRY_VERIFY_WITH_TIMEOUT(text(3).startsWith(QStringLiteral("重试中")), 10000);
    QVERIFY(QRegularExpression(QStringLiteral("^重试中 \\(自 \\d\\d:\\d\\d:\\d\\d\\)$")).match(text(3)).hasMatch());
    QCOMPARE(LineStateColumn::StateText(LineStatus(), true), QStringLiteral("已关闭"));
}

// Every row of both grids has its state label on its own line of the grid:
// the form's six, stored rows beyond them and rows added with "添加".
void TestLineStateColumn::dialogHasTheColumn_data()
{
    QTest::addColumn<int>("storedSerial");
    QTest::addColumn<int>("storedNetwork");
    QTest::addColumn<int>("addedSerial");
    QTest::addColumn<int>("addedNetwork");
    QTest::newRow("the form's rows") << 0 << 0 << 0 << 0;
    QTest::newRow("stored beyond six") << 9 << 7 << 0 << 0;
    QTest::newRow("added") << 0 << 0 << 3 << 1;
    QTest::newRow("stored and added") << 8 << 2 << 2 << 5;
}

void TestLineStateColumn::dialogHasTheColumn()
{
    QFETCH(int, storedSerial);
    QFETCH(int, storedNetwork);
    QFETCH(int, addedSerial);
    QFETCH(int, addedNetwork);
    ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    for (int i = 1; i <= storedSerial; ++i)
        values->ports.append({QStringLiteral("/dev/ttyStored%1").arg(i), 9600, QStringLiteral("s%1").arg(i), 2});
    for (int i = 1; i <= storedNetwork; ++i)
        values->nets.append({QStringLiteral("gw%1.invalid").arg(i), 502, NetSetting::Framing::ModbusTcp, 2,
                             QStringLiteral("n%1").arg(i)});
    SettingPortDialog dialog;
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (auto [tab, added] : {std::make_pair(0, addedSerial), std::make_pair(1, addedNetwork)}) {
        QPushButton *add = nullptr;
        for (QPushButton *button : tabs->widget(tab)->findChildren<QPushButton *>())
            add = button->text() == QStringLiteral("添加") ? button : add;
        QVERIFY(add);
        for (int i = 0; i < added; ++i)
            add->click();
    }
    const int serialRows = std::max(6, storedSerial) + addedSerial;
    const int networkRows = std::max(6, storedNetwork) + addedNetwork;
    int states = 0;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        states += label->objectName().startsWith(QStringLiteral("lineState")) ? 1 : 0;
    QCOMPARE(states, serialRows + networkRows);
    for (auto [rows, state, open] : {std::make_tuple(serialRows, "lineStateSP%1", "openSP%1Button"),
                                     std::make_tuple(networkRows, "lineStateNet%1", "openNet%1Button")}) {
        for (int n = 1; n <= rows; ++n) {
            auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(state).arg(n));
            auto *button = dialog.findChild<QPushButton *>(QString::fromLatin1(open).arg(n));
            QVERIFY2(label && button, qPrintable(QString::fromLatin1(state).arg(n)));
            auto *grid = qobject_cast<QGridLayout *>(label->parentWidget()->layout());
            QVERIFY(grid && grid->indexOf(button) >= 0);
            int labelRow = -1, buttonRow = -2, column = 0, span = 0;
            grid->getItemPosition(grid->indexOf(label), &labelRow, &column, &span, &span);
            grid->getItemPosition(grid->indexOf(button), &buttonRow, &column, &span, &span);
            QCOMPARE(labelRow, buttonRow);
        }
    }
}

QTEST_MAIN(TestLineStateColumn)
#include "test_linestatecolumn.moc"
