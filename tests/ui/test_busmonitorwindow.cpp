// The bus monitor: its rows of real exchanges with a fake meter, the filter,
// pause and clear, the CSV, the statistics since it opened, that nothing is
// recorded while it is closed, and its opening from the main window (Ctrl+B).
#include "protocol/replyframe.h"
#include "protocol/request.h"
#include "serial/busmonitor.h"
#include "serial/serialportmgr.h"
#include "support/exchangekinds.h"
#include "support/meterfixture.h"
#include "ui/busmonitorwindow.h"
#include "ui/exchangetablemodel.h"
#include "ui/readingexport.h"
#include "ui/mainwidget.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestBusMonitorWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void rowsOfEachKind();
    void filterPauseClear();
    void savesCsv();
    void csvFieldsQuoted_data();
    void csvFieldsQuoted();
    void statisticsSinceOpening();
    void nothingKeptWhileClosed();
    void openedFromMainWindow();

private:
    // Voltage reads of the meter at index, each with its own fault: none, CRC, exception 2, silence.
    void ExchangeEachKind(int index);

    MeterFixture m_fixture;
};

void TestBusMonitorWindow::initTestCase()
{
    QVERIFY(m_fixture.Start(2));
}

void TestBusMonitorWindow::cleanup()
{
    m_fixture.Reset();
    QVERIFY(!BusMonitor::GetInstance()->Watching());
}

void TestBusMonitorWindow::ExchangeEachKind(int index)
{
    SerialPortMgr::GetInstance()->SetCurrentPort(m_fixture.Path(index));
    QVERIFY(::ExchangeEachKind(m_fixture.Meter(index), 2));
}

// What a user sees in the result column, in order: after the CRC error the
// line sends its sync read (a row of its own) before the next request.
void TestBusMonitorWindow::rowsOfEachKind()
{
    QVERIFY(m_fixture.OpenAll());
    BusMonitorWindow window;
    ExchangeEachKind(0);
    window.Refresh();
    ExchangeTableModel *model = window.Model();
    QStringList results;
    for (int row = 0; row < model->rowCount(); ++row)
        results << model->index(row, ExchangeTableModel::kResult).data().toString();
    QCOMPARE(results, (QStringList{QStringLiteral("正常"), QStringLiteral("CRC错误"), QStringLiteral("正常"),
                                   QStringLiteral("异常 2"), QStringLiteral("超时")}));
    const QString request = HexBytes(QueueRequest(QueryVoltageRequest()).frame);
    QCOMPARE(model->index(0, ExchangeTableModel::kRequest).data().toString(), request);
    QVERIFY(model->index(0, ExchangeTableModel::kReply).data().toString().startsWith(QStringLiteral("02 03 02")));
    QCOMPARE(model->index(2, ExchangeTableModel::kRequest).data().toString(), HexBytes(BuildLineSyncFrame(2)));
    QCOMPARE(model->index(4, ExchangeTableModel::kReply).data().toString(), QString());
    QCOMPARE(model->index(0, ExchangeTableModel::kLine).data().toString(), m_fixture.Path(0));
    QCOMPARE(model->index(0, ExchangeTableModel::kAddress).data().toInt(), 2);
    QVERIFY(model->index(4, ExchangeTableModel::kLatency).data().toInt() >= 200);
    QVERIFY(model->index(3, ExchangeTableModel::kReply).data().toString().startsWith(QStringLiteral("02 83 02")));
}

void TestBusMonitorWindow::filterPauseClear()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(m_fixture.OpenAll());
    BusMonitorWindow window;
    for (int index = 0; index < 2; ++index) {
        mgr->SetCurrentPort(m_fixture.Path(index));
        QVERIFY(mgr->ExchangeNow(QueryVoltageRequest()).Answered());
    }
    window.Refresh();
    QCOMPARE(window.Filter()->rowCount(), 2);
    window.ShowMeter(m_fixture.Path(1));
    QCOMPARE(window.Filter()->rowCount(), 1);
    QCOMPARE(window.Filter()->index(0, ExchangeTableModel::kLine).data().toString(), m_fixture.Path(1));
    window.ShowMeter(QString());
    window.ShowLine(m_fixture.Path(0));
    QCOMPARE(window.Filter()->rowCount(), 1);
    window.ShowLine(QString());

    // Paused, the table stands still; what came meanwhile shows on resuming.
    window.SetPaused(true);
    QVERIFY(mgr->ExchangeNow(QueryCurrentRequest()).Answered());
    window.Refresh();
    QCOMPARE(window.Model()->rowCount(), 2);
    window.SetPaused(false);
    QCOMPARE(window.Model()->rowCount(), 3);

    auto *clear = window.findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
    QVERIFY(clear);
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("清除"))
            button->click();
    }
    QCOMPARE(window.Model()->rowCount(), 0);
}

void TestBusMonitorWindow::savesCsv()
{
    QVERIFY(m_fixture.OpenAll());
    BusMonitorWindow window;
    ExchangeEachKind(0);
    window.Refresh();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.csv"));
    QVERIFY(window.SaveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("time,line,meter,address,request,reply,latency_ms,result,dropped_bytes"));
    QStringList results;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(','));
        QCOMPARE(fields.size(), 9);
        QCOMPARE(fields[1], m_fixture.Path(0));
        results << fields[7];
    }
    QCOMPARE(results, (QStringList{"ok", "CRC error", "ok", "exception 2", "timeout"}));
    QVERIFY(!window.SaveCsv(dir.filePath(QStringLiteral("no/such/folder.csv"))));
}

// Exchanges before the window opened are not its statistics.
void TestBusMonitorWindow::csvFieldsQuoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "01 03 00 0E" << "01 03 00 0E";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "exception 2, late" << "\"exception 2, late\"";
    QTest::newRow("quote") << "alias \"A\"" << "\"alias \"\"A\"\"\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("chinese") << "车间一号" << "车间一号";
}

// What a spreadsheet reads back as one field, whatever the text holds.
void TestBusMonitorWindow::csvFieldsQuoted()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(CsvField(text), field);
}

void TestBusMonitorWindow::statisticsSinceOpening()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(m_fixture.OpenAll());
    mgr->SetCurrentPort(m_fixture.Path(0));
    for (int i = 0; i < 3; ++i)
        QVERIFY(mgr->ExchangeNow(QueryVoltageRequest()).Answered());
    BusMonitorWindow window;
    ExchangeEachKind(0);
    window.Refresh();
    QTableWidget *stats = window.StatisticsTable();
    QCOMPARE(stats->rowCount(), 2);
    int row = -1;
    for (int r = 0; r < stats->rowCount(); ++r) {
        if (stats->item(r, 0)->text().contains(m_fixture.Path(0)))
            row = r;
    }
    QVERIFY(row >= 0);
    const auto cell = [stats, row](int column) { return stats->item(row, column)->text(); };
    QCOMPARE(cell(1), QStringLiteral("5")); // requests, the sync read one of them
    QCOMPARE(cell(2), QStringLiteral("3")); // replies: ok, sync, exception
    QCOMPARE(cell(3), QStringLiteral("1"));
    QCOMPARE(cell(4), QStringLiteral("1"));
    QCOMPARE(cell(5), QStringLiteral("1"));
    QCOMPARE(cell(10), QStringLiteral("超时"));
    QVERIFY(!cell(11).isEmpty());
    // The counters other views read go back to the line's opening.
    QCOMPARE(mgr->MeterStatistics(m_fixture.Path(0)).requests, 8);
}

void TestBusMonitorWindow::nothingKeptWhileClosed()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(m_fixture.OpenAll());
    {
        BusMonitorWindow window;
        QVERIFY(BusMonitor::GetInstance()->Watching());
    }
    QVERIFY(!BusMonitor::GetInstance()->Watching());
    mgr->SetCurrentPort(m_fixture.Path(0));
    QVERIFY(mgr->ExchangeNow(QueryVoltageRequest()).Answered());
    QVERIFY(BusMonitor::GetInstance()->Take().empty());
    QCOMPARE(mgr->MeterStatistics(m_fixture.Path(0)).requests, 1);
    BusMonitorWindow later;
    later.Refresh();
    QCOMPARE(later.Model()->rowCount(), 0);
}

void TestBusMonitorWindow::openedFromMainWindow()
{
    MainWidget main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QTest::keyClick(&main, Qt::Key_B, Qt::ControlModifier);
    BusMonitorWindow *window = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<BusMonitorWindow *>(top))
            window = found;
    }
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("总线监视"));
    QPointer<BusMonitorWindow> watched(window);
    window->close();
    QTRY_VERIFY(watched.isNull());
    QVERIFY(!BusMonitor::GetInstance()->Watching());
    auto *button = main.findChild<QPushButton *>(QStringLiteral("busMonitorButton"));
    QVERIFY(button);
    button->click();
    int open = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        open += qobject_cast<BusMonitorWindow *>(top) && top->isVisible() ? 1 : 0;
    QCOMPARE(open, 1);
}

QTEST_MAIN(TestBusMonitorWindow)
#include "test_busmonitorwindow.moc"
