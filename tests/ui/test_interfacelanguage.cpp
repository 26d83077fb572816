#include "ui/interfacelanguage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QtTest>

// The language chosen for the interface reaches the toolkit's own widgets too:
// a Chinese interface must not show English standard buttons or file dialogs.
class TestInterfaceLanguage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toolkitTexts_data();
    void toolkitTexts();
    void fileDialogInChinese();
    void calendarInTheLanguage_data();
    void calendarInTheLanguage();
};

void TestInterfaceLanguage::toolkitTexts_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("yes");
    QTest::newRow("Chinese") << false << QStringLiteral("关于") << QStringLiteral("取消") << QStringLiteral("是(&Y)");
    QTest::newRow("English") << true << QStringLiteral("About") << QStringLiteral("Cancel") << QStringLiteral("&Yes");
}

void TestInterfaceLanguage::toolkitTexts()
{
    QFETCH(bool, english);
    QFETCH(QString, program);
    QFETCH(QString, cancel);
    QFETCH(QString, yes);
    InterfaceLanguage language;
    QVERIFY(language.Install(english));
    QCOMPARE(QCoreApplication::translate("AboutDialog", "关于"), program);

    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                    QMessageBox::Yes | QMessageBox::Cancel);
    box.show();
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), yes);
}

void TestInterfaceLanguage::fileDialogInChinese()
{
    InterfaceLanguage language;
    QVERIFY(language.Install(false));
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (const QPushButton *button : dialog.findChildren<QPushButton *>())
        texts << button->text();
    const QString all = texts.join(QLatin1Char('|'));
    for (const char *chinese : {"查找范围：", "保存(&S)", "取消"})
        QVERIFY2(texts.contains(QString::fromUtf8(chinese)), qPrintable(all));
    for (const char *english : {"Look in:", "&Save", "Cancel"})
        QVERIFY2(!texts.contains(QLatin1String(english)), qPrintable(all));
}

void TestInterfaceLanguage::calendarInTheLanguage_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("monday");
    QTest::newRow("Chinese") << false << QStringLiteral("周一");
    QTest::newRow("English") << true << QStringLiteral("Mon");
}

// A date box's calendar, as the curves' date and the export dates have.
void TestInterfaceLanguage::calendarInTheLanguage()
{
    QFETCH(bool, english);
    QFETCH(QString, monday);
    InterfaceLanguage language;
    QVERIFY(language.Install(english));
    QDateEdit edit;
    edit.setCalendarPopup(true);
    QCOMPARE(edit.calendarWidget()->locale().dayName(1, QLocale::ShortFormat), monday);
    QCOMPARE(edit.locale().language(), english ? QLocale::English : QLocale::Chinese);
}

QTEST_MAIN(TestInterfaceLanguage)
#include "test_interfacelanguage.moc"
