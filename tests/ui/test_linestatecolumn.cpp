// The state column of the terminal settings: open, retrying since when
// after the device went away, nothing for a row whose meter is not open.
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "ui/linestatecolumn.h"
#include "ui/settingportdialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

class TestLineStateColumn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void rowsShowTheirLines();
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
}

void TestLineStateColumn::rowsShowTheirLines()
{
    QVERIFY(m_fixture.OpenAll());
    QWidget form;
    auto *grid = new QGridLayout(&form);
    grid->addWidget(new QLabel(QStringLiteral("header")), 0, 0);
    const QStringList meters = {m_fixture.Path(0), QStringLiteral("/dev/not-open"), QString()};
    LineStateColumn column(grid, QStringLiteral("状态"), meters.size(), [&meters](int i) { return meters[i]; }, &form);
    const auto text = [grid](int row) { return qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget())->text(); };
    QCOMPARE(qobject_cast<QLabel *>(grid->itemAtPosition(0, 1)->widget())->text(), QStringLiteral("状态"));
    QCOMPARE(text(1), QStringLiteral("已打开"));
    QCOMPARE(text(2), QString());
    QCOMPARE(text(3), QString());
    m_fixture.Meter(0).Close();
    QTRY_VERIFY_WITH_TIMEOUT(text(1).startsWith(QStringLiteral("重试中")), 10000);
    QVERIFY(QRegularExpression(QStringLiteral("^重试中 \\(自 \\d\\d:\\d\\d:\\d\\d\\)$")).match(text(1)).hasMatch());
    QCOMPARE(LineStateColumn::StateText(LineStatus(), true), QStringLiteral("已关闭"));
}

void TestLineStateColumn::dialogHasTheColumn()
{
    SettingPortDialog dialog;
    int states = 0;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        states += label->objectName().startsWith(QStringLiteral("lineState")) ? 1 : 0;
    QCOMPARE(states, 12);
}

QTEST_MAIN(TestLineStateColumn)
#include "test_linestatecolumn.moc"
