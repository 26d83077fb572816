// Start-up end to end: the program's real entry runs in this process with a
// private data folder whose cfg.conf selects the language; once its event
// loop runs, the test cases look at the windows it shows.
#include "support/testdatadir.h"
#include "ui/energytablewidget.h"
#include "ui/mainwidget.h"
#include "ui/settingdialog.h"

#include <QAbstractButton>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTableView>
#include <QtTest>

#include <cstdio>

int MeterAssistantMain(int argc, char *argv[]);

namespace {

// Every text a user can see in the widget tree below `root`.
QStringList VisibleTexts(QWidget *root)
{
    QStringList texts{root->windowTitle()};
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            texts << group->title();
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        else if (auto *list = qobject_cast<QListWidget *>(w))
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
        else if (auto *table = qobject_cast<QTableView *>(w); table && table->model())
            for (int c = 0; c < table->model()->columnCount(); ++c)
                texts << table->model()->headerData(c, Qt::Horizontal).toString();
        else if (auto *chart = qobject_cast<QtCharts::QChartView *>(w)) {
            texts << chart->chart()->title();
            for (QtCharts::QAbstractAxis *axis : chart->chart()->axes())
                texts << axis->titleText();
            for (QtCharts::QAbstractSeries *series : chart->chart()->series())
                texts << series->name();
        }
    }
    texts.removeAll(QString());
    return texts;
}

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
    const QStringList texts = VisibleTexts(main);
    const QStringList expected = METER_STARTUP_ENGLISH
        ? QStringList{"Ormika Electric Energy Meter Assistant", "Terminal List", "Detail Data", "Hour", "15 Days",
                      "Prompt Setting", "Clear Cost", "Language", "English", "Voltage:---", "Price", "Frequency:---"}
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
    QStringList left = ChineseTexts(VisibleTexts(main), {});
    QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));

    // The other windows of the main window, as they open.
    SettingDialog *dialog = new SettingDialog();
    left = ChineseTexts(VisibleTexts(dialog), {});
    delete dialog;
    QVERIFY2(left.isEmpty(), qPrintable(left.join('|')));
    EnergyTableWidget table;
    table.SetPortName(QString());
    // The table's two headers are fixed texts.
    left = ChineseTexts(VisibleTexts(&table), {QStringLiteral("日期"), QStringLiteral("千瓦时")});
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

    const int exitCode = MeterAssistantMain(argc, argv);
    if (exitCode != g_testResult)
        std::fprintf(stderr, "start-up ended with %d before the tests ran\n", exitCode);
    return exitCode == 0 && g_testResult == 0 ? 0 : 1;
}

#include "test_mainwindowstartup.moc"
