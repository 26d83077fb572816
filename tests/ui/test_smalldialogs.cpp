#include "base/configmgr.h"
#include "support/messageboxwatcher.h"
#include "ui/aboutdialog.h"
#include "ui/makerinfo.h"
#include "ui/uisettingdialog.h"
#include "ui/warningdialog.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

namespace {

// A configuration folder of its own per case (QSettings caches by path).
struct ConfigFolder {
    QTemporaryDir dir;
    QString File() const { return dir.path() + QStringLiteral("/cfg.conf"); }
    QByteArray Read() const
    {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

template <class T>
T *Child(QWidget *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qWarning("no child %s", name);
    return child;
}

} // namespace

class TestSmallDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fontSizeShown_data();
    void fontSizeShown();
    void confirm_data();
    void confirm();
    void cancelChangesNothing();
    void aboutBox();
    void warningText();
};

void TestSmallDialogs::fontSizeShown_data()
{
    QTest::addColumn<QByteArray>("file"); // content; null: no file at start-up
    QTest::addColumn<QString>("shown");
    QTest::newRow("no file at start-up") << QByteArray() << "16";
    QTest::newRow("empty file") << QByteArray("") << "15";
    QTest::newRow("word for a size") << QByteArray("[Prompt]\nfont-size=big\n") << "15";
    QTest::newRow("stored size") << QByteArray("[Prompt]\nfont-size=22\n") << "22";
}

void TestSmallDialogs::fontSizeShown()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    ConfigFolder folder;
    if (!file.isNull()) {
        QFile f(folder.File());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QVERIFY(ConfigMgr::GetInstance()->Load(folder.dir.path()));
    UISettingDialog dialog;
    QCOMPARE(Child<QLineEdit>(&dialog, "fontSizeLineEdit")->text(), shown);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("界面设置"));
    QCOMPARE(dialog.size(), QSize(400, 108));
    QCOMPARE(dialog.font().pointSize(), 12);
}

void TestSmallDialogs::confirm_data()
{
    QTest::addColumn<bool>("typed"); // keys through the field's validator, or text set by the program
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("fontSize"); // in memory afterwards; 16 is the default
    QTest::addColumn<QString>("box");  // empty: accepted

    const QString illegal = QStringLiteral("字体大小值非法。请重新输入");
    const QString range = QStringLiteral("字体大小须在8到72之间。请重新输入");
    QTest::newRow("12") << false << "12" << "12" << 12 << "";
    QTest::newRow("smallest") << false << "8" << "8" << 8 << "";
    QTest::newRow("largest") << false << "72" << "72" << 72 << "";
    QTest::newRow("zero") << false << "0" << "0" << 16 << range;
    QTest::newRow("negative") << false << "-4" << "-4" << 16 << range;
    QTest::newRow("just too large") << false << "73" << "73" << 16 << range;
    QTest::newRow("200") << false << "200" << "200" << 16 << range;
    QTest::newRow("unit after the number") << false << "12pt" << "12pt" << 16 << illegal;
    QTest::newRow("empty") << false << "" << "" << 16 << illegal;
    QTest::newRow("decimal") << false << "12.5" << "12.5" << 16 << illegal;
    QTest::newRow("typed 12") << true << "12" << "12" << 12 << "";
    QTest::newRow("typed, minus refused") << true << "-4" << "4" << 16 << range;
    QTest::newRow("typed, third digit refused") << true << "200" << "20" << 20 << "";
    QTest::newRow("typed, unit refused") << true << "12pt" << "12" << 12 << "";
    QTest::newRow("typed, decimals refused") << true << "12.5" << "12" << 12 << "";
    QTest::newRow("typed zero") << true << "0" << "0" << 16 << range;
    QTest::newRow("typed 73") << true << "73" << "73" << 16 << range;
    QTest::newRow("typed word") << true << "abc" << "" << 16 << illegal;
}

void TestSmallDialogs::confirm()
{
    QFETCH(bool, typed);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, fontSize);
    QFETCH(QString, box);
    ConfigFolder folder;
    QVERIFY(ConfigMgr::GetInstance()->Load(folder.dir.path()));
    UISettingDialog dialog;
    dialog.show();
    auto *edit = Child<QLineEdit>(&dialog, "fontSizeLineEdit");
    QToolTip::hideText();
    if (typed) {
        edit->clear();
        QTest::keyClicks(edit, text);
    } else {
        edit->setText(text);
    }
    QCOMPARE(edit->text(), shown);
    // A key held back is said under the field; text the program puts in is checked at confirm.
    const bool dropped = typed && shown.size() < text.size();
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == QStringLiteral("只能输入8到72之间的数值"), dropped);
    MessageBoxWatcher boxes;
    QTest::mouseClick(Child<QPushButton>(&dialog, "confirmButton"), Qt::LeftButton);

    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->fontSize, fontSize);
    if (box.isEmpty()) {
        QVERIFY(boxes.Boxes().isEmpty());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(folder.Read().contains("font-size=" + QByteArray::number(fontSize)));
    } else {
        QCOMPARE(boxes.Summary(), QStringList{QStringLiteral("警告|") + box});
        QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.Boxes().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!boxes.Boxes().first().hasParent);
        QVERIFY(dialog.isVisible());
        QCOMPARE(edit->text(), shown);
        QCOMPARE(folder.Read(), QByteArray());
    }
}

void TestSmallDialogs::cancelChangesNothing()
{
    ConfigFolder folder;
    QVERIFY(ConfigMgr::GetInstance()->Load(folder.dir.path()));
    UISettingDialog dialog;
    dialog.show();
    Child<QLineEdit>(&dialog, "fontSizeLineEdit")->setText(QStringLiteral("30"));
    QTest::mouseClick(Child<QPushButton>(&dialog, "cancelButton"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->fontSize, 16);
    QCOMPARE(folder.Read(), QByteArray());
}

void TestSmallDialogs::aboutBox()
{
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(dialog.size(), QSize(674, 197));
    QCOMPARE(dialog.font().pointSize(), 12);
    QCOMPARE(Child<QLabel>(&dialog, "label_4")->text(), QStringLiteral("Ormika电能表助手"));
    QCOMPARE(Child<QLabel>(&dialog, "label_6")->text(), QStringLiteral(METER_PROJECT_VERSION));
    QCOMPARE(Child<QLabel>(&dialog, "label_7")->text(), QStringLiteral("电话："));
    QCOMPARE(Child<QLabel>(&dialog, "label_2")->text(), QStringLiteral("Ormika"));
    QCOMPARE(Child<QLabel>(&dialog, "label_8")->text(), QStringLiteral("+86 000 0000 0000"));
    QCOMPARE(Child<QLabel>(&dialog, "label_10")->text(), QString::fromUtf8(MakerInfo::kAddress));
    dialog.show();
    QTest::mouseClick(Child<QPushButton>(&dialog, "closeButton"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestSmallDialogs::warningText()
{
    WarningDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("报警"));
    QCOMPARE(dialog.size(), QSize(640, 300));
    QLabel *label = Child<QLabel>(&dialog, "warningInfoLabel");
    QCOMPARE(label->text(), QString());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(label->wordWrap());
    QVERIFY(label->styleSheet().startsWith(QStringLiteral("color: rgb(255, 120, 120);\n")));
    dialog.SetWarningText(QStringLiteral("电能表:Meter B 过压\n时间:2024-05-03 10:31:05"));
    QCOMPARE(label->text(), QStringLiteral("电能表:Meter B 过压\n时间:2024-05-03 10:31:05"));
    QVERIFY(!dialog.isVisible());

    // Its button closes it as the window's close does: finished, which acknowledges.
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *acknowledge = Child<QPushButton>(&dialog, "acknowledgeButton");
    QCOMPARE(acknowledge->text(), QStringLiteral("确认"));
    acknowledge->click();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestSmallDialogs)
#include "test_smalldialogs.moc"
