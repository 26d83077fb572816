// Start-up end to end: the program's real entry runs in this process with a
// private data folder whose cfg.conf selects the language; once its event
// loop runs, the test cases look at the windows it shows.
#include "app/startup.h"
#include "support/testdatadir.h"
#include "support/widgettexts.h"
#include "ui/energytablewidget.h"
#include "ui/mainwidget.h"
#include "ui/settingdialog.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <QtTest>

#include <cstdio>


namespace {

QStringList ChineseTexts(const QStringList &texts, const QStringList &fixed)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
    QStringList left;
    for (const QString &text : texts)
        if (text.contains(han) && !fixed.contains(text))
            left << text;
    return left;
}

MainWidget *ShownMainWidget()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *main = qobject_cast<MainWidget *>(w))
            return main;
    return nullptr;
}

} // namespace

class TestMainWindowStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mainWindowShownMaximised();
    void textsInInstalledLanguage();
    void noChineseLeftInEnglish();
};

void TestMainWindowStartup::mainWindowShownMaximised()
{
    MainWidget *main = ShownMainWidget();
    QVERIFY(main);
    QVERIFY(main->isVisible());
    QVERIFY(main->windowState() & Qt::WindowMaximized);
    QVERIFY(!main->parentWidget());
    QVERIFY(!qApp->styleSheet().isEmpty());
}

void TestMainWindowStartup::textsInInstalledLanguage()
{
    MainWidget *main = ShownMainWidget();
    QVERIFY(main);
    const QStringList texts = WidgetTexts(main, true);
    const QStringList expected = METER_STARTUP_ENGLISH
        ? QStringList{"Ormika Electric Energy Meter Assistant", "Terminal List", "Details", "Last hour", "Last 15 days",
                      "Prompt Setting", "Clear Cost", "Language", "English", "Voltage:---", "Price:---", "Frequency:---"}
        : QStringList{"Ormika电子-电能表助手", "终端列表", "详细数据", "一小时内", "15天内", "提示设置",
                      "电费清零", "语言", "英文", "电压:---", "单价:---", "频率:---"};
    for (const QString &text : expected)
        QVERIFY2(texts.contains(text), qPrintable(text + QStringLiteral(" missing from: ") + texts.join('|')));
}

void TestMainWindowStartup::noChineseLeftInEnglish()
{
    if (!METER_STARTUP_ENGLISH)
        QSKIP("the Chinese interface");
    MainWidget *main = ShownMainWidget();
    QVERIFY(main);
    QStringList left = ChineseTexts(WidgetTexts(main, true), {});
    QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));

    // The other windows of the main window, as they open.
    SettingDialog *dialog = new SettingDialog();
    left = ChineseTexts(WidgetTexts(dialog, true), {});
    delete dialog;
    QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));
    EnergyTableWidget table;
    table.SetPortName(QString());
    // The table's two headers are fixed texts.
    left = ChineseTexts(WidgetTexts(&table, true), {QStringLiteral("日期"), QStringLiteral("千瓦时")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));
}

namespace {

int g_testResult = 1;
QStringList g_testArguments;

void RunTestsOnceShown()
{
    QTimer::singleShot(0, qApp, [] {
        // The window is shown before the event loop starts; let it settle.
        if (!QTest::qWaitFor([] { return ShownMainWidget() && ShownMainWidget()->isVisible(); }, 10000))
            std::fprintf(stderr, "no main window shown\n");
        TestMainWindowStartup cases;
        g_testResult = QTest::qExec(&cases, g_testArguments);
        QCoreApplication::exit(g_testResult);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(RunTestsOnceShown)

int main(int argc, char *argv[])
{
    TestDataDir dataDir;
    if (!dataDir.IsValid())
        return 2;
    QDir().mkpath(dataDir.MeterDir());
    QFile config(dataDir.MeterDir() + QStringLiteral("/cfg.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return 2;
    config.write(METER_STARTUP_ENGLISH ? "[Common]\nisEnglish=1\n" : "[Common]\nisEnglish=0\n");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 0; i < argc; ++i)
        g_testArguments << QString::fromLocal8Bit(argv[i]);

    const int exitCode = RunMeterAssistant(argc, argv);
    if (exitCode != g_testResult)
        std::fprintf(stderr, "start-up ended with %d before the tests ran\n", exitCode);
    return exitCode == 0 && g_testResult == 0 ? 0 : 1;
}

#include "test_mainwindowstartup.moc"
