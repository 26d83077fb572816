#include "data/alarmlog.h"
#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"
#include "ui/alarmlogwindow.h"
#include "ui/mainactions.h"
#include "ui/mainwidget.h"
#include "ui/overviewmodel.h"

#include "fakemeter.h"

#include <QCheckBox>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Row = OverviewModel::Row;
using State = OverviewModel::MeterState;

Row MakeRow(const QString &meter, State state, std::optional<double> power, qint64 lastMsecs)
{
    Row r;
    r.meter = meter;
    r.alias = meter;
    r.state = state;
    r.power = power;
    r.lastReplyMsecs = lastMsecs;
    return r;
}

// The meters of the view's rows, top to bottom.
QStringList MetersInView(const QAbstractItemModel *model)
{
    QStringList meters;
    for (int row = 0; row < model->rowCount(); ++row)
        meters << model->index(row, 0).data(OverviewModel::kMeterRole).toString();
    return meters;
}

QString Cell(const QAbstractItemModel *model, const QString &meter, int column)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(OverviewModel::kMeterRole).toString() == meter)
            return model->index(row, column).data().toString();
    return QStringLiteral("<no row>");
}

} // namespace

class TestOverview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.Start()); }
    void cleanup() { m_fixture.Reset(); }

    // Sorting by a column orders by the value, not its text; unknown values last when descending.
    void sortByValue_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("meters");
        QTest::newRow("power, largest first") << int(OverviewModel::Power) << int(Qt::DescendingOrder)
                                              << QStringList{"b", "a", "c", "d"};
        QTest::newRow("power, smallest first, unknown first") << int(OverviewModel::Power) << int(Qt::AscendingOrder)
                                                              << QStringList{"d", "c", "a", "b"};
        QTest::newRow("state: online, alarm, offline, never read")
            << int(OverviewModel::State) << int(Qt::AscendingOrder) << QStringList{"a", "b", "c", "d"};
        QTest::newRow("age, oldest first") << int(OverviewModel::Age) << int(Qt::DescendingOrder)
                                           << QStringList{"d", "c", "b", "a"};
    }
    void sortByValue()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, meters);
        const qint64 now = 1'800'000'000'000;
        OverviewModel model;
        // 900 W sorts above 80 W, whose text would sort first.
        model.SetRows({MakeRow("a", State::Online, 80, now - 2000), MakeRow("b", State::Alarm, 900, now - 7000),
                       MakeRow("c", State::Offline, 0, now - 3600000), MakeRow("d", State::NeverRead, {}, 0)},
                      now);
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&model);
        sorted.setSortRole(OverviewModel::kSortRole);
        sorted.sort(column, Qt::SortOrder(order));
        QCOMPARE(MetersInView(&sorted), meters);
    }

    void ageText_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("text");
        QTest::newRow("never") << qint64(-1) << "--";
        QTest::newRow("seconds") << qint64(12'400) << "12 秒";
        QTest::newRow("minutes") << qint64(3 * 60'000 + 59'000) << "3 分";
        QTest::newRow("hours") << qint64(2 * 3'600'000) << "2 小时";
        QTest::newRow("days") << qint64(4 * 86'400'000 + 5) << "4 天";
    }
    void ageText()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, text);
        const qint64 now = 1'800'000'000'000;
        QCOMPARE(OverviewModel::AgeText(ago < 0 ? 0 : now - ago, now), text);
    }

    // Real cycles against three fake meters: one answering, one alarming, one
    // silent; the table says each in text, and a silent meter's error rate.
    void rowsThroughCycles()
    {
        FakeMeterSet &meters = m_fixture.MakeMeters(3);
        QVERIFY(m_fixture.OpenAll());
        meters.Meter(0).SetPower(1500.0);
        meters.Meter(1).SetVoltage(262.0);
        FakeMeterThresholds low;
        low.voltage = 240;
        meters.Meter(1).SetThresholds(low);
        meters.Meter(2).SetSilent(true);
        QVERIFY(RunPollingCycle());
        QVERIFY(RunPollingCycle());

        OverviewModel model;
        model.Refresh(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(Cell(&model, meters.Path(0), OverviewModel::State), QStringLiteral("在线"));
        QCOMPARE(Cell(&model, meters.Path(0), OverviewModel::Power), QStringLiteral("1500.0 W"));
        QCOMPARE(Cell(&model, meters.Path(0), OverviewModel::ErrorRate), QStringLiteral("0.0 %"));
        QCOMPARE(Cell(&model, meters.Path(1), OverviewModel::State), QStringLiteral("报警:过压"));
        QCOMPARE(Cell(&model, meters.Path(1), OverviewModel::Voltage), QStringLiteral("262.0 V"));
        QVERIFY(Cell(&model, meters.Path(2), OverviewModel::State).contains(QStringLiteral("离线")));
        QCOMPARE(Cell(&model, meters.Path(2), OverviewModel::Voltage), QStringLiteral("--"));
        QCOMPARE(Cell(&model, meters.Path(2), OverviewModel::ErrorRate), QStringLiteral("100.0 %"));

        // The meter answers again: online, and its rate falls with the answered requests.
        meters.Meter(2).SetSilent(false);
        QVERIFY(RunPollingCycle());
        model.Refresh(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(Cell(&model, meters.Path(2), OverviewModel::State), QStringLiteral("在线"));
        const double rate = Cell(&model, meters.Path(2), OverviewModel::ErrorRate).section(' ', 0, 0).toDouble();
        QVERIFY2(rate > 0 && rate < 100, qPrintable(QString::number(rate)));
    }

    // In the main window: the overview tab lists the meters, a double-click
    // makes one current and goes back to its curves.
    void doubleClickSelectsMeter()
    {
        FakeMeterSet &meters = m_fixture.MakeMeters(2);
        QVERIFY(m_fixture.OpenAll());
        QVERIFY(RunPollingCycle());
        MainWidget window;
        window.show();
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("viewTabs"));
        auto *view = window.findChild<QTableView *>(QStringLiteral("overviewTable"));
        QVERIFY(tabs && view);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tabs->setCurrentIndex(1);
        QCOMPARE(view->model()->rowCount(), 2);
        QTRY_VERIFY(view->isVisible());
        SerialPortMgr::GetInstance()->SetCurrentPort(meters.Path(1));
        window.OnSerialPortChange();
        const QStringList order = MetersInView(view->model());
        const int row = order.indexOf(meters.Path(0));
        QVERIFY(row >= 0);
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        // As a mouse does: the first press and release, then the second press as a double-click.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), meters.Path(0));
        QCOMPARE(tabs->currentIndex(), 0);
    }

    // The window lists meter.db's rows newest first, filters them, and
    // exports what it lists.
    void alarmLogWindowFiltersAndExports()
    {
        // A meter of its own: meter.db keeps the rows of earlier tests' meters.
        const QString meter = QStringLiteral("192.0.2.7:502#9");
        AlarmTracker tracker;
        AlarmFlags voltage;
        voltage.overVoltage = true;
        AlarmFlags both = voltage;
        both.overCurrent = true;
        AlarmTracker::Values values;
        values[0] = 251.5;
        tracker.Observe(meter, voltage, 1000, values);
        tracker.Observe(meter, both, 2000, values);
        tracker.Observe(meter, AlarmFlags(), 3000, values);
        tracker.Observe(meter, voltage, 4000, values);

        AlarmLogWindow window;
        QSignalSpy loaded(&window, &AlarmLogWindow::Loaded);
        QVERIFY(loaded.wait(10000));
        const auto raisedOfMeter = [&window, &meter] {
            QList<qint64> raised;
            for (const AlarmRecord &r : window.Records())
                if (r.meter == meter)
                    raised << r.raised;
            return raised;
        };
        QCOMPARE(raisedOfMeter(), (QList<qint64>{4000, 2000, 1000}));

        auto *openOnly = window.findChild<QCheckBox *>(QStringLiteral("openOnlyBox"));
        QVERIFY(openOnly);
        openOnly->setChecked(true);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(raisedOfMeter(), QList<qint64>{4000});
        for (const AlarmRecord &r : window.Records())
            QVERIFY(r.IsOpen());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("alarms.csv"));
        QVERIFY(window.ExportTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines[0], QByteArray("meter,alias,kind,raised,value,threshold,acknowledged,cleared\r"));
        QList<QByteArray> fields;
        for (const QByteArray &line : lines)
            if (line.startsWith(meter.toUtf8() + ','))
                fields = line.trimmed().split(',');
        QCOMPARE(fields.size(), 8);
        QCOMPARE(fields[0], meter.toUtf8());
        QVERIFY(fields[1].isEmpty()); // no alias: not an open meter
        QCOMPARE(fields[2], QByteArray("over_voltage"));
        QCOMPARE(QDateTime::fromString(QString::fromLatin1(fields[3]), Qt::ISODate).toMSecsSinceEpoch(), qint64(4000));
        QCOMPARE(fields[4], QByteArray("251.5"));
        QVERIFY(fields[7].isEmpty());
    }

private:
    MeterFixture m_fixture;
};

QTEST_MAIN(TestOverview)
#include "test_overview.moc"
