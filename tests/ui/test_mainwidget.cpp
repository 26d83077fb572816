// The main window with two fake meters on pseudo-terminals: live panel, alarm
// pop-up, selectors, terminal list, clear commands, language and dialogs.
#include "base/configmgr.h"
#include "base/datadir.h"
#include "data/alarmlog.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "data/dayenergy.h"
#include "mqtt/mqttservice.h"
#include "serial/serialportmgr.h"
#include "support/messageboxwatcher.h"
#include "support/scopedcatalogue.h"
#include "support/pollingrun.h"
#include "support/meterfixture.h"
#include "ui/aboutdialog.h"
#include "ui/commoncurveview.h"
#include "ui/curvewindow.h"
#include "ui/elidedlabel.h"
#include "ui/energycolumnchart.h"
#include "ui/energytablewidget.h"
#include "ui/mainwidget.h"
#include "ui/serversettingdialog.h"
#include "ui/settingdialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"
#include "support/widgettexts.h"
#include "ui/alarmwatch.h"
#include "ui/livepanel.h"
#include "ui/warningdialog.h"

#include "fakemeter.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QComboBox>
#include <QGraphicsTextItem>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTranslator>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace QtCharts;

Q_DECLARE_METATYPE(LivePanel::Values)

namespace {

constexpr std::uint16_t kClearEnergyReg = 0x0154;
constexpr std::uint16_t kClearWorkTimeReg = 0x0158;
const QString kClearCostQuestion = QStringLiteral("清除电费会将电能表的电能计数清零，电能数据也一并清除。是否继续?");
const QStringList kClearButtons{"clearEnergyButton", "clearElectricityBillButton", "clearTimingButton"};

template <typename T>
T *Child(QWidget *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    Q_ASSERT(child);
    return child;
}

QStringList PanelItems(MainWidget &w)
{
    auto *panel = Child<QListWidget>(&w, "displayParameterListWidget");
    QStringList texts;
    for (int i = 0; i < panel->count(); ++i)
        texts << panel->item(i)->text();
    return texts;
}

QLabel *StateLabel(MainWidget &w)
{
    return Child<QLabel>(&w, "meterStateLabel");
}

QListWidgetItem *TerminalItem(MainWidget &w, const QString &alias)
{
    auto *list = Child<QListWidget>(&w, "terminalListWidget");
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(LivePanel::kAliasRole).toString() == alias)
            return list->item(i);
    return nullptr;
}

// Clicks the entry as a user would.
void PickTerminal(MainWidget &w, const QString &alias)
{
    auto *list = Child<QListWidget>(&w, "terminalListWidget");
    QListWidgetItem *item = TerminalItem(w, alias);
    Q_ASSERT(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
}

// The offline line for any last reply within [fromMsecs, toMsecs], by the second.
QStringList OfflineTexts(qint64 fromMsecs, qint64 toMsecs)
{
    QStringList texts;
    for (qint64 second = fromMsecs / 1000; second <= toMsecs / 1000; ++second)
        texts << LivePanel::OfflineText(second * 1000 + 500, QDateTime::currentDateTime());
    return texts;
}

WarningDialog *FindWarningDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<WarningDialog *>(widget))
            return dialog;
    return nullptr;
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double Luminance(const QColor &c)
{
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool HasChinese(const QString &text)
{
    for (const QChar c : text)
        if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
            return true;
    return false;
}

QList<WarningDialog *> VisiblePopUps()
{
    QList<WarningDialog *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<WarningDialog *>(widget); dialog && dialog->isVisible())
            shown << dialog;
    return shown;
}

QString PopUpText(WarningDialog *dialog)
{
    return Child<QLabel>(dialog, "warningInfoLabel")->text();
}

// The pop-up's time line for an alarm first seen within [fromMsecs, toMsecs], by the second.
QStringList AlarmTimeLines(qint64 fromMsecs, qint64 toMsecs)
{
    QStringList lines;
    for (qint64 second = fromMsecs / 1000; second <= toMsecs / 1000; ++second)
        lines << QStringLiteral("时间:") +
                     QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return lines;
}

AlarmFlags Flags(int bits)
{
    return AlarmFlags::FromBits(bits);
}

// A first energy reading of the meter's day, as a polling cycle records it.
void PrimeDayEnergy(const QString &meter, qint64 msecs)
{
    RecordDayEnergy(meter, 5000, 1000.0, msecs);
}

// Whether the program noted the meter's counter as cleared: a count back
// near 0 one period after the first reading is then taken at once, where
// otherwise it is held back as a drop.
bool CounterNotedCleared(const QString &meter, qint64 firstMsecs)
{
    return !IsHeldBack(RecordDayEnergy(meter, 3, 1000.0, firstMsecs + 5000).verdict);
}

// The boxes of a clear, each "title|text", as they name the meter they act on
// by its alias and port.
QStringList AboutMeter(const QStringList &summary, const QString &alias, const QString &port)
{
    const QString line = QStringLiteral("电能表：%1（%2）\n").arg(alias, port);
    QStringList named;
    for (const QString &box : summary) {
        const int bar = box.indexOf(QLatin1Char('|'));
        named << box.left(bar + 1) + line + box.mid(bar + 1);
    }
    return named;
}

// As the program runs: its style sheet (bold texts are wider) and either
// catalogue, until this goes.
class ProgramLook {
public:
    explicit ProgramLook(bool english)
    {
        QFile qss(QStringLiteral(":/qss/qssfile/stylesheet.qss"));
        if (!qss.open(QIODevice::ReadOnly))
            return;
        qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
        m_ready = !english || (m_translator.load(QStringLiteral(":/lang/res/tr_en.qm")) &&
                               QCoreApplication::installTranslator(&m_translator));
    }
    ~ProgramLook() { qApp->setStyleSheet(QString()); }
    ProgramLook(const ProgramLook &) = delete;
    ProgramLook &operator=(const ProgramLook &) = delete;

    [[nodiscard]] bool Ready() const { return m_ready; }

private:
    QTranslator m_translator;
    bool m_ready = false;
};

} // namespace

class TestMainWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void formBeforeAnyPort();
    void storedReadingsAfterRestart();
    void panelTexts_data();
    void panelTexts();
    void offlineText_data();
    void offlineText();
    void publishingState_data();
    void publishingState();
    void livePanelFromMeter();
    void offlineKeepsLastReadingsUntilAnswered();
    void energyGlitchNeverShown_data();
    void energyGlitchNeverShown();
    void neverAnsweredShowsNoValues();
    void offlineMarkNeverCut_data();
    void offlineMarkNeverCut();
    void fontSizeReachesPanel();
    void panelColoursReadable();
    void windowFitsSmallScreens_data();
    void windowFitsSmallScreens();
    void firstAlarm_data();
    void firstAlarm();
    void alarmText_data();
    void alarmText();
    void popUpNamesMeterValueAndThreshold();
    void popUpOverDialogLeavesItsKeys();
    void popUpListsEveryAlarm();
    void alarmLogThroughCyclesAndRestart();
    void closingPopUpAcknowledgesUntilFlagRisesAgain();
    void closedMeterLeavesNoAlarm();
    void restartedWatchLearnsEveryMeterAtOnce_data();
    void restartedWatchLearnsEveryMeterAtOnce();
    void englishInterfaceShowsNoChinese();
    void timeSelectors_data();
    void timeSelectors();
    void energySelector_data();
    void energySelector();
    void terminalListFollowsPorts();
    void terminalListMarksAlarms();
    void terminalEntryRedrawnOnChange_data();
    void terminalEntryRedrawnOnChange();
    void terminalListKeepsEntriesOfSameMeters();
    void unregisteredAliasKeepsPortButReloads();
    void heldOpensReloadViewsOfMeterCurrentThen();
    void clearEnergy_data();
    void clearEnergy();
    void clearInFlight_data();
    void clearInFlight();
    void clearEnergyDropsBaselinesOfMeterAsked();
    void clearFailure_data();
    void clearFailure();
    void clearDeclinedSendsNothing_data();
    void clearDeclinedSendsNothing();
    void languageButtons();
    void modalDialogs_data();
    void modalDialogs();
    void nonModalWindows();
    void closeEndsApplication();
    void meterOfAnotherProfile();
    void windowStateRemembered();

private:
    // Opens the two meters once; meter B, opened last, is current.
    void OpenMeters();

    MeterFixture m_fixture;
    FakeMeter m_meterA;
    FakeMeter m_meterB;
    std::unique_ptr<MainWidget> m_window;
};

void TestMainWidget::initTestCase()
{
    QVERIFY(m_fixture.Start());
    ConfigMgr::GetInstance()->GetValues()->price = 0.6;
}

void TestMainWidget::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<SettingDialog *>(w) || qobject_cast<EnergyTableWidget *>(w))
            delete w;
    if (WarningDialog *dialog = FindWarningDialog())
        dialog->hide();
    for (FakeMeter *meter : {&m_meterA, &m_meterB}) {
        meter->ClearFaults();
        meter->SetFaultHook(nullptr);
        meter->SetThresholds(FakeMeterThresholds());
        if (!meter->PortPath().isEmpty())
            RealtimeDataMgr::GetInstance()->SetAlarmFlags(meter->PortPath(), AlarmFlags());
    }
    ForgetAllDayEnergyStates();
    if (m_window) {
        // A test that stopped early may leave a port of its own open or another meter current.
        SerialPortMgr *ports = SerialPortMgr::GetInstance();
        for (const QString &port : ports->GetMeterAliases().keys())
            if (port != m_meterA.PortPath() && port != m_meterB.PortPath())
                ports->ClosePort(port);
        ports->SetCurrentPort(m_meterB.PortPath());
        m_window->OnSerialPortChange();
        m_window->OnTimer(); // sees the flags cleared
        if (WarningDialog *dialog = FindWarningDialog())
            dialog->hide();
    }
}

void TestMainWidget::OpenMeters()
{
    if (m_window)
        return;
    m_window = std::make_unique<MainWidget>();
    m_window->show();
    QVERIFY(m_meterA.OpenPty());
    QVERIFY(m_meterB.OpenPty());
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenPort(m_meterA.PortPath(), QStringLiteral("Meter A"), 9600));
    QVERIFY(ports->OpenPort(m_meterB.PortPath(), QStringLiteral("Meter B"), 19200));
    QCOMPARE(ports->GetCurrentPort(), m_meterB.PortPath());
}

void TestMainWidget::formBeforeAnyPort()
{
    MainWidget w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWidget"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Ormika电子-电能表助手"));
    // Shortest first; the hour chosen.
    const QStringList times{"一分钟内", "一小时内", "一天内"};
    for (const char *name : {"voltageTimeUnitComboBox", "currentTimeUnitComboBox", "powerTimeUnitComboBox"}) {
        auto *combo = Child<QComboBox>(&w, name);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, times);
        QCOMPARE(combo->currentIndex(), 1);
    }
    auto *energy = Child<QComboBox>(&w, "energyUnitComboBox");
    QCOMPARE(energy->count(), 2);
    QCOMPARE(energy->itemText(1), QStringLiteral("一年内"));
    QVERIFY(Child<QRadioButton>(&w, "chineseRadioButton")->isChecked());

    const QStringList initial{"电压:---", "电流:---", "电能:---", "功率:---", "功率因数:---",
                              "温度:---", "计时:---", "单价:---", "电费:---", "频率:---"};
    QCOMPARE(PanelItems(w), initial);

    // No current port: a tick shows no value.
    w.OnTimer();
    QCOMPARE(PanelItems(w), (QStringList{"电压:--", "电流:--", "电能:--", "功率:--", "功率因数:--", "温度:--",
                                         "计时:--", "单价:0.60元", "电费:--元", "频率:--"}));
}

// The start-up puts the stored readings of the last days into the curves
// before any meter answers: the panel shows them greyed, under their time,
// until the meter answers; a deleted meter leaves nothing behind.
void TestMainWidget::storedReadingsAfterRestart()
{
    MainWidget w;
    w.show();
    FakeMeter silent;
    QVERIFY(silent.OpenPty());
    silent.SetSilent(true);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenPort(silent.PortPath(), QStringLiteral("Meter C"), 9600));
    QCOMPARE(ports->GetCurrentPort(), silent.PortPath());
    const QDateTime stored(QDate::currentDate().addDays(-1), QTime(22, 14, 5));
    const QList<std::pair<const char *, double>> history{{"_V", 220.0}, {"_I", 1.0}, {"_P", 220.0}, {"_E", 38.0}};
    for (const auto &[suffix, value] : history)
        QCOMPARE(RealtimeDataMgr::GetInstance()->MergeHistory(silent.PortPath() + QLatin1String(suffix),
                                                              {TimePoint{value, stored.toMSecsSinceEpoch()}}),
                 1);
    auto *panel = Child<QListWidget>(&w, "displayParameterListWidget");
    const QString time = stored.toString(QStringLiteral("MM-dd HH:mm"));
    const QStringList kept{"电压:220.0 V", "电流:1.000 A", "电能:0.038 kWh", "功率:220.0 W", "功率因数:--",
                           "温度:--",      "计时:--",      "单价:0.60元",    "电费:0.02元",  "频率:--"};
    const auto greyed = [panel] {
        for (int i = 0; i < panel->count(); ++i)
            if (panel->item(i)->foreground().color() != LivePanel::StaleColour())
                return false;
        return true;
    };

    // Before the first cycle.
    w.OnTimer();
    QCOMPARE(StateLabel(w)->text(), QStringLiteral("最后读数 ") + time);
    QVERIFY(!StateLabel(w)->isHidden());
    QCOMPARE(PanelItems(w), kept);
    QVERIFY(greyed());

    // A cycle without a reply: offline, the readings still of yesterday.
    QVERIFY(RunPollingCycle());
    QCOMPARE(StateLabel(w)->text(), QStringLiteral("离线 (最后读数 %1)").arg(time));
    QCOMPARE(PanelItems(w), kept);
    QVERIFY(greyed());

    // The only meter deleted, as the terminal settings do it: an empty panel.
    RealtimeDataMgr::GetInstance()->RemoveMeterSeries(silent.PortPath());
    QVERIFY(ports->ClosePort(silent.PortPath()));
    w.OnSerialPortChange();
    QVERIFY(ports->GetCurrentPort().isEmpty());
    QCOMPARE(PanelItems(w), (QStringList{"电压:--", "电流:--", "电能:--", "功率:--", "功率因数:--", "温度:--",
                                         "计时:--", "单价:0.60元", "电费:--元", "频率:--"}));
    QVERIFY(StateLabel(w)->isHidden());
}

void TestMainWidget::panelTexts_data()
{
    QTest::addColumn<LivePanel::Values>("values");
    QTest::addColumn<QStringList>("texts");

    LivePanel::Values a;
    a.voltage = 230.5;
    a.current = 1.23456789;
    a.energy = 12345;
    a.power = 1000;
    a.powerFactor = 1;
    a.temperature = 36.9;
    a.workTime = 125;
    a.price = 0.6;
    a.frequency = 50;
    QTest::newRow("meter values")
        << a
        << QStringList{"电压:230.5 V", "电流:1.235 A", "电能:12.345 kWh", "功率:1000.0 W", "功率因数:1.00",
                       "温度:36 °C", "计时:2:05", "单价:0.60元", "电费:7.41元", "频率:50.0 Hz"};
    LivePanel::Values zero;
    zero.voltage = zero.current = zero.energy = zero.power = zero.powerFactor = zero.temperature = 0.0;
    zero.workTime = 0;
    zero.frequency = 0.0;
    QTest::newRow("zeros read")
        << zero
        << QStringList{"电压:0.0 V", "电流:0.000 A", "电能:0.000 kWh", "功率:0.0 W", "功率因数:0.00", "温度:0 °C",
                       "计时:0:00", "单价:0.00元", "电费:0.00元", "频率:0.0 Hz"};
    LivePanel::Values unknown;
    unknown.price = 0.6;
    QTest::newRow("nothing read")
        << unknown
        << QStringList{"电压:--", "电流:--", "电能:--", "功率:--", "功率因数:--", "温度:--",
                       "计时:--", "单价:0.60元", "电费:--元", "频率:--"};
    LivePanel::Values curvesOnly;
    curvesOnly.voltage = 219.9;
    curvesOnly.energy = 2000;
    curvesOnly.price = 0.5;
    QTest::newRow("curves read, the rest not")
        << curvesOnly
        << QStringList{"电压:219.9 V", "电流:--", "电能:2.000 kWh", "功率:--", "功率因数:--", "温度:--",
                       "计时:--", "单价:0.50元", "电费:1.00元", "频率:--"};
    LivePanel::Values b;
    b.voltage = b.current = b.power = 0.0;
    b.temperature = -2.7;
    b.workTime = 600;
    b.energy = 999;
    b.price = 1;
    b.powerFactor = 0.456;
    b.frequency = 49.96;
    QTest::newRow("cut toward zero, rounded")
        << b
        << QStringList{"电压:0.0 V", "电流:0.000 A", "电能:0.999 kWh", "功率:0.0 W", "功率因数:0.46", "温度:-2 °C",
                       "计时:10:00", "单价:1.00元", "电费:1.00元", "频率:50.0 Hz"};
}

void TestMainWidget::panelTexts()
{
    QFETCH(LivePanel::Values, values);
    QFETCH(QStringList, texts);
    QCOMPARE(LivePanel::PanelTexts(values), texts);
}

void TestMainWidget::offlineText_data()
{
    QTest::addColumn<QDateTime>("last"); // invalid: no reply yet
    QTest::addColumn<QString>("text");

    QTest::newRow("earlier today") << QDateTime(QDate(2024, 5, 3), QTime(10, 31, 5))
                                   << "离线 (最后读数 10:31:05)";
    QTest::newRow("just after midnight") << QDateTime(QDate(2024, 5, 3), QTime(0, 0, 1))
                                         << "离线 (最后读数 00:00:01)";
    QTest::newRow("yesterday") << QDateTime(QDate(2024, 5, 2), QTime(23, 59, 59))
                               << "离线 (最后读数 2024-05-02 23:59:59)";
    QTest::newRow("a year ago") << QDateTime(QDate(2023, 5, 3), QTime(15, 0, 0))
                                << "离线 (最后读数 2023-05-03 15:00:00)";
    QTest::newRow("never") << QDateTime() << "离线 (尚无读数)";
}

void TestMainWidget::offlineText()
{
    QFETCH(QDateTime, last);
    QFETCH(QString, text);
    const QDateTime now(QDate(2024, 5, 3), QTime(15, 0, 0));
    QCOMPARE(LivePanel::OfflineText(last.isValid() ? last.toMSecsSinceEpoch() : 0, now), text);
}


void TestMainWidget::publishingState_data()
{
    QTest::addColumn<MqttStatus>("status");
    QTest::addColumn<qint64>("queued");
    QTest::addColumn<QString>("text");
    QTest::newRow("off") << MqttStatus::Off << qint64(0) << "服务器: 未启用";
    QTest::newRow("off, old queue") << MqttStatus::Off << qint64(12) << "服务器: 未启用";
    QTest::newRow("connecting") << MqttStatus::Connecting << qint64(0) << "服务器: 连接中";
    QTest::newRow("connected") << MqttStatus::Connected << qint64(0) << "服务器: 已连接";
    QTest::newRow("refused, readings waiting") << MqttStatus::Refused << qint64(340) << "服务器: 被拒绝 (排队 340)";
}

// The label under the settings buttons follows the publisher's state.
void TestMainWidget::publishingState()
{
    QFETCH(MqttStatus, status);
    QFETCH(qint64, queued);
    QFETCH(QString, text);
    QCOMPARE(MainWidget::PublishingText(status, queued), text);
    MainWidget window;
    auto *label = Child<QLabel>(&window, "publishingLabel");
    QCOMPARE(label->text(), QStringLiteral("服务器: 未启用"));
    emit MqttService::GetInstance()->StatusChanged(status, queued);
    QCOMPARE(label->text(), text);
}

void TestMainWidget::livePanelFromMeter()
{
    OpenMeters();
    m_meterB.SetVoltage(231.2);
    m_meterB.SetCurrent(4.5);
    m_meterB.SetPower(1040.5);
    m_meterB.SetEnergy(12345);
    m_meterB.SetWorkTime(125);
    m_meterB.SetPowerFactor(1.0);
    m_meterB.SetFrequency(50.0);
    m_meterB.SetTemperature(41);
    QVERIFY(RunPollingCycle());
    // The window's refresh was queued on the cycle's end before the helper's own wake-up.
    const QStringList shown{"电压:231.2 V", "电流:4.500 A", "电能:12.345 kWh", "功率:1040.5 W", "功率因数:1.00",
                            "温度:41 °C", "计时:2:05", "单价:0.60元", "电费:7.41元", "频率:50.0 Hz"};
    QCOMPARE(PanelItems(*m_window), shown);
    QVERIFY(StateLabel(*m_window)->isHidden());

    // A tick shows what the store holds and asks the meter nothing.
    const int requests = m_meterB.RequestsReceived();
    m_meterB.SetVoltage(199.0);
    m_window->OnTimer();
    QTest::qWait(300); // a frame sent would have arrived by now
    QCOMPARE(m_meterB.RequestsReceived(), requests);
    QCOMPARE(PanelItems(*m_window), shown);
}

void TestMainWidget::energyGlitchNeverShown_data()
{
    QTest::addColumn<int>("glitch");
    QTest::newRow("count read as 0") << 0;
    QTest::newRow("spike") << 858993518;
}

// One wrong energy count between true ones: the panel goes on showing the
// last accepted count and meter.db keeps the day as it was.
void TestMainWidget::energyGlitchNeverShown()
{
    QFETCH(int, glitch);
    OpenMeters();
    m_meterB.SetPower(500);
    m_meterB.SetEnergy(20000);
    QVERIFY(RunPollingCycle());
    const QStringList before = PanelItems(*m_window);
    QVERIFY(before.contains(QStringLiteral("电能:20.000 kWh")));
    int dayBefore = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(m_meterB.PortPath(), EnergyDbMgr::CurrentDayNumber(), dayBefore));

    m_meterB.SetEnergy(glitch);
    QVERIFY(RunPollingCycle());
    QCOMPARE(PanelItems(*m_window).filter(QStringLiteral("电能")), before.filter(QStringLiteral("电能")));
    int dayAfter = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(m_meterB.PortPath(), EnergyDbMgr::CurrentDayNumber(), dayAfter));
    QCOMPARE(dayAfter, dayBefore);

    m_meterB.SetEnergy(20000);
    QVERIFY(RunPollingCycle());
    QVERIFY(PanelItems(*m_window).contains(QStringLiteral("电能:20.000 kWh")));
}

void TestMainWidget::offlineKeepsLastReadingsUntilAnswered()
{
    OpenMeters();
    auto *panel = Child<QListWidget>(m_window.get(), "displayParameterListWidget");
    QLabel *state = StateLabel(*m_window);
    m_meterB.SetVoltage(228.4);
    m_meterB.SetTemperature(37);
    const qint64 beforeGood = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(RunPollingCycle());
    const qint64 afterGood = QDateTime::currentMSecsSinceEpoch();
    const QStringList online = PanelItems(*m_window);
    QList<QColor> onlineColours;
    for (int i = 0; i < panel->count(); ++i)
        onlineColours << panel->item(i)->foreground().color();
    QVERIFY(online.contains(QStringLiteral("电压:228.4 V")));

    m_meterB.SetSilent(true);
    m_meterB.SetVoltage(100.0); // never reported
    QVERIFY(RunPollingCycle());
    QVERIFY(!state->isHidden());
    QVERIFY2(OfflineTexts(beforeGood, afterGood).contains(state->text()), qPrintable(state->text()));
    // The last readings stay, not zeros, in another colour.
    QCOMPARE(PanelItems(*m_window), online);
    for (int i = 0; i < panel->count(); ++i)
        QVERIFY2(panel->item(i)->foreground().color() != onlineColours.at(i), qPrintable(online.at(i)));

    QListWidgetItem *itemB = TerminalItem(*m_window, QStringLiteral("Meter B"));
    QListWidgetItem *itemA = TerminalItem(*m_window, QStringLiteral("Meter A"));
    QVERIFY(itemA && itemB);
    QCOMPARE(itemB->text(), QStringLiteral("Meter B (离线)"));
    QCOMPARE(itemB->toolTip(), state->text());
    QCOMPARE(itemA->text(), QStringLiteral("Meter A"));
    QVERIFY(itemA->toolTip().isEmpty());
    QVERIFY(itemB->foreground() != itemA->foreground());
    // Picking the marked entry still selects its meter.
    PickTerminal(*m_window, QStringLiteral("Meter A"));
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterA.PortPath());
    QVERIFY(state->isHidden());
    PickTerminal(*m_window, QStringLiteral("Meter B"));
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterB.PortPath());
    QVERIFY(!state->isHidden());

    // Answering again, it is back on the next cycle.
    m_meterB.SetSilent(false);
    m_meterB.SetVoltage(225.5);
    QVERIFY(RunPollingCycle());
    QVERIFY(state->isHidden());
    const QStringList back = PanelItems(*m_window);
    QCOMPARE(back.value(0), QStringLiteral("电压:225.5 V"));
    QCOMPARE(back.value(5), QStringLiteral("温度:37 °C"));
    for (int i = 0; i < panel->count(); ++i)
        QCOMPARE(panel->item(i)->foreground().color(), onlineColours.at(i));
    QCOMPARE(itemB->text(), QStringLiteral("Meter B"));
    QVERIFY(itemB->toolTip().isEmpty());
    QCOMPARE(itemB->foreground(), itemA->foreground());
}

void TestMainWidget::neverAnsweredShowsNoValues()
{
    OpenMeters();
    FakeMeter silent;
    QVERIFY(silent.OpenPty());
    silent.SetSilent(true);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenPort(silent.PortPath(), QStringLiteral("Meter C"), 9600));
    QVERIFY(RunPollingCycle());
    QCOMPARE(StateLabel(*m_window)->text(), QStringLiteral("离线 (尚无读数)"));
    QVERIFY(!StateLabel(*m_window)->isHidden());
    QCOMPARE(PanelItems(*m_window),
             (QStringList{"电压:--", "电流:--", "电能:--", "功率:--", "功率因数:--", "温度:--", "计时:--",
                          "单价:0.60元", "电费:--元", "频率:--"}));
    QListWidgetItem *item = TerminalItem(*m_window, QStringLiteral("Meter C"));
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Meter C (离线)"));

    QVERIFY(ports->ClosePort(silent.PortPath()));
    QVERIFY(!TerminalItem(*m_window, QStringLiteral("Meter C")));
    PickTerminal(*m_window, QStringLiteral("Meter B"));
    QCOMPARE(ports->GetCurrentPort(), m_meterB.PortPath());
}

void TestMainWidget::offlineMarkNeverCut_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// At 1024x640 a long alias gives way in the list, never the offline mark.
void TestMainWidget::offlineMarkNeverCut()
{
    QFETCH(bool, english);
    const ProgramLook look(english);
    QVERIFY(look.Ready());
    const QString alias = QStringLiteral("North building, third floor, kitchen meter");
    const QString mark = english ? QStringLiteral("(offline)") : QStringLiteral("(离线)");
    FakeMeter silent;
    QVERIFY(silent.OpenPty());
    silent.SetSilent(true);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    const QString current = ports->GetCurrentPort();
    QVERIFY(ports->OpenPort(silent.PortPath(), alias, 9600));
    const auto close = qScopeGuard([&] {
        ports->ClosePort(silent.PortPath());
        if (!current.isEmpty())
            ports->SetCurrentPort(current);
    });
    MainWidget w;
    w.resize(1024 - 16, 640 - 32 - 8 - 40); // frame, title bar and taskbar off the screen
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(RunPollingCycle());
    w.OnSerialPortChange();
    w.OnTimer();
    QListWidgetItem *item = TerminalItem(w, alias);
    QVERIFY(item);
    QVERIFY2(item->text().endsWith(mark), qPrintable(item->text()));
    // It fits the list as shown, the whole text in its tooltip.
    auto *list = Child<QListWidget>(&w, "terminalListWidget");
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const int width = list->viewport()->width() - 2 * margin;
    QVERIFY2(list->fontMetrics().horizontalAdvance(item->text()) <= width,
             qPrintable(QStringLiteral("%1 in %2").arg(item->text()).arg(width)));
    QVERIFY2(item->toolTip().startsWith(alias + QLatin1Char(' ') + mark), qPrintable(item->toolTip()));
}

void TestMainWidget::fontSizeReachesPanel()
{
    OpenMeters();
    ConfigMgr::GetInstance()->GetValues()->fontSize = 23;
    m_window->OnTimer();
    auto *panel = Child<QListWidget>(m_window.get(), "displayParameterListWidget");
    QCOMPARE(panel->font().pointSize(), 23);

    // Set in the dialog: on the panel as the dialog closes, not at the next tick.
    QTimer::singleShot(50, this, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        auto *field = Child<QLineEdit>(dialog, "fontSizeLineEdit");
        field->setText(QStringLiteral("40"));
        QTest::mouseClick(Child<QPushButton>(dialog, "confirmButton"), Qt::LeftButton);
    });
    QTest::mousePress(Child<QPushButton>(m_window.get(), "uiSettingButton"), Qt::LeftButton);
    QCOMPARE(panel->font().pointSize(), 40);
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->fontSize, 40);
    ConfigMgr::GetInstance()->GetValues()->fontSize = 16;
}

// Every colour the panel writes in, online and offline, against the
// background it is drawn on.
void TestMainWidget::panelColoursReadable()
{
    MainWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *panel = Child<QListWidget>(&w, "displayParameterListWidget");
    const QImage shot = panel->viewport()->grab().toImage();
    QCOMPARE(panel->count(), LivePanel::kPanelItemCount);
    for (int i = 0; i < panel->count(); ++i) {
        QListWidgetItem *item = panel->item(i);
        const QRect row = panel->visualItemRect(item);
        // The row's far end: no text there, only what it is drawn on.
        const QColor background = shot.pixelColor(row.right() - 2, row.center().y());
        for (const QColor &text : {item->foreground().color(), LivePanel::StaleColour()}) {
            const double ratio = Contrast(text, background);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                                  .arg(item->text(), text.name(), background.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }
}

void TestMainWidget::windowFitsSmallScreens_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("defaultSizeFits");
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("framed"); // else full screen: no frame, title bar or taskbar
    for (bool english : {false, true}) {
        const char *language = english ? "English" : "Chinese";
        QTest::addRow("1366x768 laptop, %s", language) << QSize(1366, 768) << true << english << true;
        QTest::addRow("1366x768 full screen, %s", language) << QSize(1366, 768) << true << english << false;
        QTest::addRow("1024x640, %s", language) << QSize(1024, 640) << false << english << true;
    }
}

// The window with its frame, title bar and a taskbar on the screen; every
// button, label and list gets at least the room it asks for.
void TestMainWidget::windowFitsSmallScreens()
{
    QFETCH(QSize, screen);
    QFETCH(bool, defaultSizeFits);
    constexpr int kFrameWidth = 16;
    constexpr int kFrameAndTaskbarHeight = 32 + 8 + 40;
    QFETCH(bool, framed);
    const QSize room = framed ? QSize(screen.width() - kFrameWidth, screen.height() - kFrameAndTaskbarHeight) : screen;
    QFETCH(bool, english);
    const ProgramLook look(english);
    QVERIFY(look.Ready());
    MainWidget w;
    if (defaultSizeFits)
        QVERIFY2(w.width() <= room.width() && w.height() <= room.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
    const QSize minimum = w.minimumSizeHint();
    QVERIFY2(minimum.width() <= room.width() && minimum.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2").arg(minimum.width()).arg(minimum.height())));
    w.resize(room);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), room);
    for (QWidget *child : w.findChildren<QWidget *>()) {
        if (!child->isVisible() || !(qobject_cast<QPushButton *>(child) || qobject_cast<QComboBox *>(child) ||
                                     qobject_cast<QRadioButton *>(child)))
            continue;
        QVERIFY2(child->width() >= child->minimumSizeHint().width(), qPrintable(child->objectName()));
    }
    // Fifteen days of 31-53 kWh: nine ticks of 10 kWh where they fit, each
    // labelled whole; the chart library elides a label taller or wider than its
    // share of the axis to "...".
    const QString meter = QStringLiteral("LABELS");
    const int today = EnergyDbMgr::CurrentDayNumber();
    for (int back = 0; back < 15; ++back)
        EnergyDbMgr::GetInstance()->UpsertDayEnergy(meter, 31000 + (back * 7919) % 22000, today - back);
    SerialPortMgr::GetInstance()->SetCurrentPort(meter);
    auto *bars = w.findChild<EnergyColumnChart *>();
    QVERIFY(bars);
    bars->Reload();
    QCoreApplication::processEvents();
    for (QChartView *chart : w.findChildren<QChartView *>()) {
        QStringList shown;
        for (QGraphicsItem *item : chart->scene()->items()) {
            const auto *label = dynamic_cast<QGraphicsTextItem *>(item);
            if (label && label->isVisible() && label->sceneBoundingRect().right() <= chart->chart()->plotArea().left())
                shown << label->toPlainText();
        }
        QVERIFY2(shown.size() >= 2 && !shown.contains(QStringLiteral("...")),
                 qPrintable(QStringLiteral("%1: %2").arg(chart->metaObject()->className(), shown.join(QLatin1Char('|')))));
    }
    SerialPortMgr::GetInstance()->SetCurrentPort(QString());
    // All ten values in view at the configured font size, a busy meter's too.
    auto *panel = Child<QListWidget>(&w, "displayParameterListWidget");
    const QRect last = panel->visualItemRect(panel->item(panel->count() - 1));
    QVERIFY2(last.bottom() < panel->viewport()->height(),
             qPrintable(QStringLiteral("%1 >= %2").arg(last.bottom()).arg(panel->viewport()->height())));
    // The server's longest state stays on one line, cut rather than wrapped, and whole in its tooltip.
    emit MqttService::GetInstance()->StatusChanged(MqttStatus::Refused, 1234567);
    auto *status = Child<ElidedLabel>(&w, "publishingLabel");
    QTRY_VERIFY(status->height() < 2 * status->fontMetrics().height());
    QTRY_VERIFY(status->ShownText() == status->text() || status->toolTip() == status->text());
    emit MqttService::GetInstance()->StatusChanged(MqttStatus::Off, 0);
    LivePanel::Values busy;
    busy.voltage = 231.4;
    busy.current = 41.235;
    busy.energy = 12345678; // 12345.678 kWh
    busy.power = 9524.7;
    busy.powerFactor = 0.97;
    busy.temperature = 41;
    busy.workTime = 47 * 60 + 5;
    busy.price = 1.25;
    busy.frequency = 50.0;
    const QStringList texts = LivePanel::PanelTexts(busy);
    for (int i = 0; i < panel->count(); ++i) {
        const int needed = QFontMetrics(panel->item(i)->font()).horizontalAdvance(texts.at(i));
        QVERIFY2(needed < panel->viewport()->width(),
                 qPrintable(QStringLiteral("%1: %2 >= %3").arg(texts.at(i)).arg(needed).arg(panel->viewport()->width())));
        // However the window is squeezed, the layout can't cut it either.
        QVERIFY2(needed < panel->minimumWidth(),
                 qPrintable(QStringLiteral("%1: %2 >= %3").arg(texts.at(i)).arg(needed).arg(panel->minimumWidth())));
    }
}

void TestMainWidget::firstAlarm_data()
{
    QTest::addColumn<int>("com10");
    QTest::addColumn<int>("com3");
    QTest::addColumn<int>("ack10"); // acknowledged alarms, same bits
    QTest::addColumn<int>("ack3");
    QTest::addColumn<QString>("meter"); // empty: none
    QTest::addColumn<int>("kind");

    const int voltage = int(AlarmKind::OverVoltage), current = int(AlarmKind::OverCurrent);
    const int power = int(AlarmKind::OverPower), energy = int(AlarmKind::OverEnergy);
    const int temperature = int(AlarmKind::OverTemperature), time = int(AlarmKind::OverWorkTime);
    QTest::newRow("none") << 0 << 0 << 0 << 0 << "" << 0;
    QTest::newRow("COM10 sorts before COM3") << 8 << 2 << 0 << 0 << "COM10" << energy;
    QTest::newRow("port without flags passed over") << 0 << 32 << 0 << 0 << "COM3" << time;
    QTest::newRow("over-voltage before over-power") << (4 | 1) << 0 << 0 << 0 << "COM10" << voltage;
    QTest::newRow("over-current before the rest") << 0 << (2 | 4 | 8 | 16 | 32) << 0 << 0 << "COM3" << current;
    QTest::newRow("power before energy") << (4 | 8) << 0 << 0 << 0 << "COM10" << power;
    QTest::newRow("temperature before time") << (16 | 32) << 0 << 0 << 0 << "COM10" << temperature;
    QTest::newRow("acknowledged: the meter's next alarm") << (1 | 4) << 2 << 1 << 0 << "COM10" << power;
    QTest::newRow("acknowledged: the next meter") << 1 << 2 << 1 << 0 << "COM3" << current;
    QTest::newRow("another alarm acknowledged") << 1 << 0 << 2 << 0 << "COM10" << voltage;
    QTest::newRow("the same alarm of another meter acknowledged") << 0 << 1 << 1 << 0 << "COM3" << voltage;
    QTest::newRow("all acknowledged") << 1 << (2 | 16) << 1 << (2 | 16) << "" << 0;
}

void TestMainWidget::firstAlarm()
{
    QFETCH(int, com10);
    QFETCH(int, com3);
    QFETCH(int, ack10);
    QFETCH(int, ack3);
    QFETCH(QString, meter);
    QFETCH(int, kind);
    const QMap<QString, AlarmFlags> alarms{{"COM3", Flags(com3)}, {"COM10", Flags(com10)}};
    const QMap<QString, AlarmFlags> acknowledged{{"COM3", Flags(ack3)}, {"COM10", Flags(ack10)}};
    const std::optional<RaisedAlarm> first = AlarmWatch::FirstAlarm(alarms, acknowledged);
    QCOMPARE(first.has_value(), !meter.isEmpty());
    if (first) {
        QCOMPARE(first->meter, meter);
        QCOMPARE(int(first->kind), kind);
    }
}

void TestMainWidget::alarmText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("measured"); // NaN: not known
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("message");

    const double none = std::nan("");
    QTest::newRow("voltage") << int(AlarmKind::OverVoltage) << 260.04 << 250.0 << false
                             << "测量值:260.0 V  报警值:250.0 V" << "过压";
    QTest::newRow("current") << int(AlarmKind::OverCurrent) << 41.2346 << 40.0 << false
                             << "测量值:41.235 A  报警值:40.000 A" << "过流";
    QTest::newRow("power, threshold being read") << int(AlarmKind::OverPower) << 9000.04 << none << true
                                                 << "测量值:9000.0 W  报警值:读取中" << "超过功率报警设定值";
    QTest::newRow("energy, threshold not known") << int(AlarmKind::OverEnergy) << 12.3456 << none << false
                                                 << "测量值:12.346 kWh  报警值:未知" << "超过电能报警设定值";
    QTest::newRow("temperature") << int(AlarmKind::OverTemperature) << 81.9 << 80.0 << false
                                 << "测量值:81 °C  报警值:80 °C" << "超过温度报警设定值";
    QTest::newRow("working time") << int(AlarmKind::OverWorkTime) << 600.0 << 599.0 << false
                                  << "测量值:10:00  报警值:9:59" << "超过延时设定值";
    QTest::newRow("nothing measured yet") << int(AlarmKind::OverVoltage) << none << 250.0 << false
                                          << "测量值:--  报警值:250.0 V" << "过压";
}

void TestMainWidget::alarmText()
{
    QFETCH(int, kind);
    QFETCH(double, measured);
    QFETCH(double, threshold);
    QFETCH(bool, pending);
    QFETCH(QString, values);
    QFETCH(QString, message);
    AlarmReport report;
    report.alias = QStringLiteral("Meter B");
    report.kind = AlarmKind(kind);
    report.msecs = QDateTime(QDate(2024, 5, 3), QTime(10, 31, 5)).toMSecsSinceEpoch();
    report.measured = std::isnan(measured) ? std::nullopt : std::optional<double>(measured);
    report.threshold = std::isnan(threshold) ? std::nullopt : std::optional<double>(threshold);
    report.thresholdPending = pending;
    QCOMPARE(AlarmWatch::AlarmText(report),
             QStringList({"电能表:Meter B " + message, "时间:2024-05-03 10:31:05", values}).join('\n'));
}

// Through the polling cycle: the meter reports over-voltage against its threshold.
void TestMainWidget::popUpNamesMeterValueAndThreshold()
{
    OpenMeters();
    m_meterB.SetVoltage(262.4);
    m_meterB.SetCurrent(1.0);
    FakeMeterThresholds low;
    low.voltage = 240;
    m_meterB.SetThresholds(low);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(RunPollingCycle());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    WarningDialog *dialog = FindWarningDialog();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QStringList lines = PopUpText(dialog).split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("电能表:Meter B 过压"));
    QVERIFY2(AlarmTimeLines(before, after).contains(lines.at(1)), qPrintable(lines.at(1)));
    // The threshold is the meter's, read once the pop-up is up.
    QTRY_COMPARE(PopUpText(dialog).section('\n', 2), QStringLiteral("测量值:262.4 V  报警值:240.0 V"));

    // A meter that does not give its threshold: the pop-up says it is not known.
    Child<QPushButton>(dialog, "acknowledgeButton")->click();
    QVERIFY(!dialog->isVisible());
    m_meterB.SetSilentRegister(0x0032, true);
    low.current = 0.5;
    m_meterB.SetThresholds(low);
    QVERIFY(RunPollingCycle());
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(PopUpText(dialog).section('\n', 0, 0), QStringLiteral("电能表:Meter B 过流"));
    QTRY_COMPARE_WITH_TIMEOUT(PopUpText(dialog).section('\n', 2), QStringLiteral("测量值:1.000 A  报警值:未知"),
                              10000);
}

// Alarms rising while the pop-up is open join its list; closing it
// acknowledges every one listed.
void TestMainWidget::popUpListsEveryAlarm()
{
    OpenMeters();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const QString a = m_meterA.PortPath(), b = m_meterB.PortPath();
    store->SetAlarmFlags(a, Flags(1));
    m_window->OnTimer();
    WarningDialog *dialog = FindWarningDialog();
    QVERIFY(dialog && dialog->isVisible());
    const auto headings = [dialog] {
        QStringList first;
        for (const QString &alarm : PopUpText(dialog).split(QStringLiteral("\n\n")))
            first << alarm.section('\n', 0, 0);
        return first;
    };
    QCOMPARE(headings(), QStringList{"电能表:Meter A 过压"});

    store->SetAlarmFlags(b, Flags(2 | 4));
    m_window->OnTimer();
    QCOMPARE(VisiblePopUps().size(), 1);
    QCOMPARE(headings(),
             (QStringList{"电能表:Meter A 过压", "电能表:Meter B 过流", "电能表:Meter B 超过功率报警设定值"}));

    // Flags gone: the window neither hides nor changes the pop-up.
    store->SetAlarmFlags(a, AlarmFlags());
    m_window->OnTimer();
    QVERIFY(dialog->isVisible());
    QCOMPARE(headings().size(), 3);

    dialog->close();
    m_window->OnTimer();
    QVERIFY(!dialog->isVisible());
    store->SetAlarmFlags(b, AlarmFlags());
    m_window->OnTimer();
    QVERIFY(!dialog->isVisible());
}

// Through real cycles: the alarm log's rows as an alarm rises, is
// acknowledged, clears and rises again, with a restart of the watch (a new
// window over the same meter.db) while it is acknowledged.
void TestMainWidget::alarmLogThroughCyclesAndRestart()
{
    OpenMeters();
    const QString b = m_meterB.PortPath();
    const auto rows = [&b] {
        AlarmFilter filter;
        filter.meter = b;
        QList<AlarmRecord> records;
        EnergyDbMgr::GetInstance()->GetAlarmRecords(filter, records);
        return records;
    };
    // A cycle without alarms first closes what earlier tests left open.
    m_meterB.SetVoltage(230.0);
    m_meterB.SetCurrent(1.0);
    QVERIFY(RunPollingCycle());
    const QList<AlarmRecord> before = rows();
    QVERIFY(std::none_of(before.cbegin(), before.cend(), [](const AlarmRecord &r) { return r.IsOpen(); }));
    FakeMeterThresholds overVoltage;
    overVoltage.voltage = 200;
    m_meterB.SetThresholds(overVoltage);
    QVERIFY(RunPollingCycle());
    QList<AlarmRecord> now = rows();
    QCOMPARE(now.size(), before.size() + 1);
    QCOMPARE(now[0].kind, 0);
    QCOMPARE(now[0].value, std::optional<double>(230.0));
    QVERIFY(now[0].IsOpen() && now[0].acknowledged == 0);
    WarningDialog *dialog = FindWarningDialog();
    QVERIFY(dialog && dialog->isVisible());
    QTRY_COMPARE(rows()[0].threshold, std::optional<double>(200.0));
    dialog->close();
    QVERIFY(rows()[0].acknowledged != 0);

    {
        // The restarted watch learns the acknowledgement from meter.db.
        AlarmWatch restarted;
        restarted.CheckAlarms();
        QVERIFY(VisiblePopUps().isEmpty());
        QVERIFY(RunPollingCycle());
        restarted.CheckAlarms();
        QVERIFY(VisiblePopUps().isEmpty());
        QCOMPARE(rows().size(), before.size() + 1);

        m_meterB.SetThresholds(FakeMeterThresholds());
        QVERIFY(RunPollingCycle());
        restarted.CheckAlarms();
        now = rows();
        QVERIFY(!now[0].IsOpen());
        QVERIFY(now[0].cleared >= now[0].raised);

        m_meterB.SetThresholds(overVoltage);
        QVERIFY(RunPollingCycle());
        restarted.CheckAlarms();
        now = rows();
        QCOMPARE(now.size(), before.size() + 2);
        QVERIFY(now[0].IsOpen() && now[0].acknowledged == 0);
        // News for both watches: the fixture window's and the restarted one.
        QCOMPARE(VisiblePopUps().size(), 2);
        for (WarningDialog *popUp : VisiblePopUps())
            popUp->close();
    }
    m_meterB.SetThresholds(FakeMeterThresholds());
    QVERIFY(RunPollingCycle());
}

void TestMainWidget::restartedWatchLearnsEveryMeterAtOnce_data()
{
    QTest::addColumn<bool>("aAcknowledged");
    QTest::addColumn<bool>("bAcknowledged");
    QTest::newRow("neither") << false << false;
    QTest::newRow("A only") << true << false;
    QTest::newRow("B only") << false << true;
    QTest::newRow("both") << true << true;
}

// Meters first seen together (a start) learn their open alarms from the log
// in one read: each meter its own rows, with the time each was raised.
void TestMainWidget::restartedWatchLearnsEveryMeterAtOnce()
{
    QFETCH(bool, aAcknowledged);
    QFETCH(bool, bAcknowledged);
    OpenMeters();
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    // Whatever earlier tests left open is closed, so these rows are the meters' only ones.
    AlarmFilter open;
    open.openOnly = true;
    open.limit = -1;
    QList<AlarmRecord> left;
    QVERIFY(db->GetAlarmRecords(open, left));
    for (const AlarmRecord &r : qAsConst(left))
        QVERIFY(db->ClearAlarm(r.id, now));
    struct Row {
        FakeMeter *meter;
        QString alias;
        qint64 raised;
        bool acknowledged;
        qint64 id;
    };
    QList<Row> rows{{&m_meterA, QStringLiteral("Meter A"), now - 3600000, aAcknowledged, 0},
                    {&m_meterB, QStringLiteral("Meter B"), now - 7200000, bAcknowledged, 0}};
    for (Row &row : rows) {
        row.id = db->RaiseAlarm(row.meter->PortPath(), 0, row.raised, 250.0);
        QVERIFY(row.id > 0);
        if (row.acknowledged)
            QVERIFY(db->AcknowledgeAlarm(row.meter->PortPath(), 0, now));
        QVERIFY(RealtimeDataMgr::GetInstance()->SetAlarmFlags(row.meter->PortPath(), Flags(1)));
    }

    QStringList expected;
    for (const Row &row : qAsConst(rows)) {
        if (!row.acknowledged)
            expected << row.alias + QLatin1Char('|') + AlarmTimeLines(row.raised, row.raised).value(0);
    }
    QStringList shown;
    {
        AlarmWatch restarted;
        restarted.CheckAlarms();
        for (WarningDialog *popUp : VisiblePopUps()) {
            const QStringList lines = PopUpText(popUp).split(QLatin1Char('\n'));
            for (int i = 0; i + 1 < lines.size(); ++i) {
                for (const Row &row : qAsConst(rows)) {
                    if (lines[i] == QStringLiteral("电能表:%1 过压").arg(row.alias))
                        shown << row.alias + QLatin1Char('|') + lines[i + 1];
                }
            }
            popUp->hide();
        }
    }
    for (const Row &row : qAsConst(rows))
        QVERIFY(db->ClearAlarm(row.id, now));
    expected.sort();
    shown.sort();
    QCOMPARE(shown, expected);
}

// An alarm while the terminal settings are being typed in: the pop-up shows
// above every window, and the keys still reach the dialog's field.
void TestMainWidget::popUpOverDialogLeavesItsKeys()
{
    OpenMeters();
    WarningDialog *popUp = nullptr;
    QString typed;
    bool active = false;
    QWidget *portDialog = nullptr;
    QTimer::singleShot(50, this, [&] {
        portDialog = QApplication::activeModalWidget();
        if (!portDialog)
            return;
        QTRY_VERIFY(QApplication::activeWindow() == portDialog);
        QLineEdit *field = nullptr;
        for (QLineEdit *edit : portDialog->findChildren<QLineEdit *>())
            if (!field && edit->isVisible() && edit->isEnabled())
                field = edit;
        if (field) {
            field->setFocus();
            field->clear();
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
        }
        RealtimeDataMgr::GetInstance()->SetAlarmFlags(m_meterA.PortPath(), Flags(1));
        m_window->OnTimer();
        QApplication::processEvents();
        popUp = FindWarningDialog();
        if (field)
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("34"));
        active = QApplication::activeWindow() == portDialog;
        typed = field ? field->text() : QString();
        qobject_cast<QDialog *>(portDialog)->reject();
    });
    QTest::mousePress(Child<QPushButton>(m_window.get(), "portButton"), Qt::LeftButton);
    QVERIFY(portDialog);
    QVERIFY(popUp && popUp->isVisible());
    QVERIFY(popUp->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(popUp->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(active);
    QCOMPARE(typed, QStringLiteral("1234"));
    QCOMPARE(PopUpText(popUp).section('\n', 0, 0), QStringLiteral("电能表:Meter A 过压"));
}

// The alarm flags come from the fake meters' registers through real polling cycles.
void TestMainWidget::closingPopUpAcknowledgesUntilFlagRisesAgain()
{
    OpenMeters();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    const auto raised = [store](const QString &meter) {
        QMap<QString, AlarmFlags> alarms;
        store->GetAlarmFlags(alarms);
        return alarms.value(meter);
    };
    const auto cycle = [this] {
        // The cycle's end checks the alarms; so does the tick.
        const bool done = RunPollingCycle();
        m_window->OnTimer();
        return done;
    };
    for (FakeMeter *meter : {&m_meterA, &m_meterB}) {
        meter->SetVoltage(230.0);
        meter->SetCurrent(1.0);
    }
    FakeMeterThresholds overVoltage;
    overVoltage.voltage = 200;
    m_meterB.SetThresholds(overVoltage);
    QVERIFY(cycle());
    WarningDialog *dialog = FindWarningDialog();
    QVERIFY(dialog && dialog->isVisible());
    const auto heading = [dialog] { return PopUpText(dialog).section('\n', 0, 0); };
    QCOMPARE(heading(), QStringLiteral("电能表:Meter B 过压"));
    dialog->close();

    // Still raised, but acknowledged.
    QVERIFY(cycle());
    QVERIFY(raised(m_meterB.PortPath()).overVoltage);
    QVERIFY(!dialog->isVisible());

    // Another alarm of the same meter is news.
    FakeMeterThresholds both = overVoltage;
    both.current = 0.5;
    m_meterB.SetThresholds(both);
    QVERIFY(cycle());
    QVERIFY(dialog->isVisible());
    QCOMPARE(heading(), QStringLiteral("电能表:Meter B 过流"));
    Child<QPushButton>(dialog, "acknowledgeButton")->click();

    // So is the same alarm of another meter.
    m_meterA.SetThresholds(overVoltage);
    QVERIFY(cycle());
    QVERIFY(dialog->isVisible());
    QCOMPARE(heading(), QStringLiteral("电能表:Meter A 过压"));
    dialog->close();
    QVERIFY(cycle());
    QVERIFY(!dialog->isVisible());

    // Meter B's flags clear, then over-voltage rises again: shown again.
    m_meterB.SetThresholds(FakeMeterThresholds());
    QVERIFY(cycle());
    QVERIFY(!raised(m_meterB.PortPath()).Any());
    QVERIFY(!dialog->isVisible());
    m_meterB.SetThresholds(overVoltage);
    QVERIFY(cycle());
    QVERIFY(dialog->isVisible());
    QCOMPARE(heading(), QStringLiteral("电能表:Meter B 过压"));
}

void TestMainWidget::closedMeterLeavesNoAlarm()
{
    OpenMeters();
    FakeMeter meterC;
    QVERIFY(meterC.OpenPty());
    FakeMeterThresholds overVoltage;
    overVoltage.voltage = 200;
    meterC.SetThresholds(overVoltage);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenPort(meterC.PortPath(), QStringLiteral("Meter C"), 9600));
    QVERIFY(RunPollingCycle());
    WarningDialog *dialog = FindWarningDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(PopUpText(dialog).section('\n', 0, 0), QStringLiteral("电能表:Meter C 过压"));

    QVERIFY(ports->ClosePort(meterC.PortPath()));
    QVERIFY(!dialog->isVisible());
    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    QVERIFY(!alarms.contains(meterC.PortPath()));
    QVERIFY(RunPollingCycle());
    m_window->OnTimer();
    QVERIFY(!dialog->isVisible());
}

// The window, its pop-up and its boxes with the English catalogue.
void TestMainWidget::englishInterfaceShowsNoChinese()
{
    OpenMeters();
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/res/tr_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&english));
    // Raised by the meter, so that cycles running on their own keep it raised.
    FakeMeterThresholds overVoltage;
    overVoltage.voltage = 200;
    m_meterB.SetThresholds(overVoltage);
    QVERIFY(RunPollingCycle());
    // The fixture's window watches the same flags: its pop-up is up first and
    // left open (closing it would acknowledge the alarm for the new window
    // too), so the new window's is the one other pop-up.
    m_window->OnTimer();
    WarningDialog *fixturePopUp = FindWarningDialog();
    QVERIFY(fixturePopUp && fixturePopUp->isVisible());
    QStringList texts;
    {
        MainWidget w;
        w.show();
        w.OnSerialPortChange();
        w.OnTimer();
        texts << WidgetTexts(&w, true);
        int popUps = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<WarningDialog *>(widget);
            if (!dialog || !dialog->isVisible() || dialog == fixturePopUp)
                continue;
            ++popUps;
            QTRY_VERIFY(!PopUpText(dialog).contains(QStringLiteral("reading")));
            texts << WidgetTexts(dialog, true);
        }
        QCOMPARE(popUps, 1);
        QVERIFY2(texts.join('\n').contains(QStringLiteral("Meter B: Over voltage")), qPrintable(texts.join('|')));

        MessageBoxWatcher boxes;
        boxes.Answer(QStringLiteral("No"));
        Child<QPushButton>(&w, "clearElectricityBillButton")->click();
        Child<QRadioButton>(&w, "englishRadioButton")->click();
        Child<QRadioButton>(&w, "chineseRadioButton")->click();
        QCOMPARE(boxes.Boxes().size(), 3);
        for (const MessageBoxWatcher::Box &box : boxes.Boxes())
            texts << box.title << box.text << box.buttonTexts;
        QCOMPARE(boxes.Summary().value(1), QStringLiteral("Prompt|Please restart this software."));
    }
    fixturePopUp->close();
    ConfigMgr::GetInstance()->GetValues()->isEnglish = 0;
    QVERIFY(QCoreApplication::removeTranslator(&english));
    QStringList chinese;
    for (const QString &text : qAsConst(texts))
        if (HasChinese(text))
            chinese << text;
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('|')));
}

void TestMainWidget::timeSelectors_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("english");

    for (const char *view : {"voltage", "current", "power"}) {
        const QString v = QString::fromLatin1(view);
        QTest::addRow("%s 一分钟内", view) << v << "一分钟内" << int(UnitMinute) << false;
        QTest::addRow("%s 一天内", view) << v << "一天内" << int(UnitDay) << false;
        QTest::addRow("%s 一小时内", view) << v << "一小时内" << int(UnitHour) << false;
        QTest::addRow("%s Minute", view) << v << "Last minute" << int(UnitMinute) << true;
        QTest::addRow("%s Hour", view) << v << "Last hour" << int(UnitHour) << true;
        QTest::addRow("%s Day", view) << v << "Last day" << int(UnitDay) << true;
        // The Chinese source names the item under the English catalogue too.
        QTest::addRow("%s 一分钟内 in English", view) << v << "一分钟内" << int(UnitMinute) << true;
    }
    QTest::newRow("English without its catalogue") << "voltage" << "Last minute" << int(UnitDay) << false;
    QTest::newRow("other text") << "voltage" << "minute" << int(UnitDay) << true;
    QTest::newRow("empty text") << "power" << "" << int(UnitDay) << false;
}

void TestMainWidget::timeSelectors()
{
    QFETCH(QString, view);
    QFETCH(QString, text);
    QFETCH(int, unit);
    QFETCH(bool, english);
    const ScopedCatalogue catalogue(english ? QStringLiteral(":/lang/res/tr_en.qm") : QString());
    QVERIFY(catalogue.IsReady());
    MainWidget w;
    // The views start at UnitHour; go through minute first so every row changes something.
    const auto select = [&](const QString &t) {
        if (view == QLatin1String("voltage"))
            w.OnVoltageUnitChanged(t);
        else if (view == QLatin1String("current"))
            w.OnCurrentUnitChanged(t);
        else
            w.OnPowerUnitChanged(t);
    };
    const char *placeholder = view == QLatin1String("voltage")   ? "voltagePlaceHolderLabel"
                              : view == QLatin1String("current") ? "currentPlaceHolderLabel"
                                                                 : "powerPlaceHolderLabel";
    auto *curve = Child<QWidget>(&w, placeholder)->findChild<CommonCurveView *>();
    QVERIFY(curve);
    auto *axis = qobject_cast<QDateTimeAxis *>(curve->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->format(), CurveTimeFormat(UnitHour));
    select(unit == UnitMinute ? QStringLiteral("一天内") : QStringLiteral("一分钟内"));
    select(text);
    QCOMPARE(axis->format(), CurveTimeFormat(unit));
    QCOMPARE(axis->tickCount(), CurveTickCount(unit));
}

void TestMainWidget::energySelector_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("bars");
    QTest::addColumn<bool>("english");

    QTest::newRow("一年内") << QStringList{"一年内"} << 12 << false;
    QTest::newRow("Last year") << QStringList{"Last year"} << 12 << true;
    QTest::newRow("15天内") << QStringList{"一年内", "15天内"} << 15 << false;
    QTest::newRow("Last 15 days") << QStringList{"Last year", "Last 15 days"} << 15 << true;
    QTest::newRow("other text") << QStringList{"一年内", "one year"} << 15 << true;
}

void TestMainWidget::energySelector()
{
    QFETCH(QStringList, texts);
    QFETCH(int, bars);
    QFETCH(bool, english);
    const ScopedCatalogue catalogue(english ? QStringLiteral(":/lang/res/tr_en.qm") : QString());
    QVERIFY(catalogue.IsReady());
    MainWidget w;
    auto *chart = Child<QWidget>(&w, "energyPlaceHolderLabel")->findChild<EnergyColumnChart *>();
    QVERIFY(chart);
    const auto categories = [chart] {
        auto *axis = qobject_cast<QBarCategoryAxis *>(chart->chart()->axes(Qt::Horizontal).value(0));
        return axis ? axis->count() : -1;
    };
    QCOMPARE(categories(), 15);
    for (const QString &text : texts)
        w.OnEnergyUnitChanged(text);
    QCOMPARE(categories(), bars);
}

void TestMainWidget::terminalListFollowsPorts()
{
    OpenMeters();
    auto *list = Child<QListWidget>(m_window.get(), "terminalListWidget");
    // Registry order is port name order.
    const bool aFirst = m_meterA.PortPath() < m_meterB.PortPath();
    const QStringList expected = aFirst ? QStringList{"Meter A", "Meter B"} : QStringList{"Meter B", "Meter A"};
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    QCOMPARE(rows, expected);
    QCOMPARE(list->currentItem()->text(), QStringLiteral("Meter B"));

    QListWidgetItem *itemA = list->findItems(QStringLiteral("Meter A"), Qt::MatchExactly).value(0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(itemA).center());
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterA.PortPath());
    m_window->OnItemClickedAtSPListWidget(nullptr); // ignored
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterA.PortPath());

    m_window->OnItemClickedAtSPListWidget(list->findItems(QStringLiteral("Meter B"), Qt::MatchExactly).value(0));
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterB.PortPath());
}

// An alarming meter is marked in the list by text (and colour); the mark
// goes when its flags clear.
void TestMainWidget::terminalListMarksAlarms()
{
    OpenMeters();
    auto *list = Child<QListWidget>(m_window.get(), "terminalListWidget");
    const auto textOf = [list](const QString &meter) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(LivePanel::kPortRole).toString() == meter)
                return list->item(i)->text();
        return QString();
    };
    RealtimeDataMgr::GetInstance()->SetAlarmFlags(m_meterA.PortPath(), Flags(4));
    m_window->OnTimer();
    QCOMPARE(textOf(m_meterA.PortPath()), QStringLiteral("Meter A (报警)"));
    QCOMPARE(textOf(m_meterB.PortPath()), QStringLiteral("Meter B"));
    RealtimeDataMgr::GetInstance()->SetAlarmFlags(m_meterA.PortPath(), AlarmFlags());
    m_window->OnTimer();
    QCOMPARE(textOf(m_meterA.PortPath()), QStringLiteral("Meter A"));
}

void TestMainWidget::terminalEntryRedrawnOnChange_data()
{
    // The meter's state drawn first, then the one that must replace it:
    // online, alarm bits (0 none), and the last reply's age in seconds.
    QTest::addColumn<bool>("onlineBefore");
    QTest::addColumn<int>("alarmBefore");
    QTest::addColumn<int>("replyAgeBefore");
    QTest::addColumn<bool>("onlineAfter");
    QTest::addColumn<int>("alarmAfter");
    QTest::addColumn<int>("replyAgeAfter");
    QTest::newRow("goes offline") << true << 0 << 5 << false << 0 << 5;
    QTest::newRow("answers again") << false << 0 << 60 << true << 0 << 1;
    QTest::newRow("alarm rises") << true << 0 << 5 << true << 4 << 5;
    QTest::newRow("alarm clears") << true << 4 << 5 << true << 0 << 5;
    QTest::newRow("offline, a later reply known") << false << 0 << 600 << false << 0 << 60;
    QTest::newRow("alarming meter goes offline") << true << 4 << 5 << false << 4 << 5;
}

// The list draws an entry again only when what it shows changed: every
// change of state reaches the entry's text and tooltip.
void TestMainWidget::terminalEntryRedrawnOnChange()
{
    QFETCH(bool, onlineBefore);
    QFETCH(int, alarmBefore);
    QFETCH(int, replyAgeBefore);
    QFETCH(bool, onlineAfter);
    QFETCH(int, alarmAfter);
    QFETCH(int, replyAgeAfter);
    OpenMeters();
    const QString meter = m_meterA.PortPath();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    MeterStatus kept;
    store->GetMeterStatus(meter, kept);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto show = [&](bool online, int alarm, int replyAge) {
        MeterStatus status = kept;
        status.online = online;
        status.lastReplyMsecs = now - replyAge * 1000;
        store->SetMeterStatus(meter, status);
        QVERIFY(store->SetAlarmFlags(meter, Flags(alarm)));
        m_window->OnTimer();
    };
    show(onlineBefore, alarmBefore, replyAgeBefore);
    show(onlineAfter, alarmAfter, replyAgeAfter);
    QListWidgetItem *item = TerminalItem(*m_window, QStringLiteral("Meter A"));
    QVERIFY(item);
    const QString mark = !onlineAfter ? QStringLiteral(" (离线)") : alarmAfter ? QStringLiteral(" (报警)") : QString();
    QCOMPARE(item->text(), QStringLiteral("Meter A") + mark);
    QCOMPARE(item->toolTip(),
             onlineAfter ? QString() : LivePanel::OfflineText(now - replyAgeAfter * 1000, QDateTime::currentDateTime()));
    MeterStatus back = kept;
    back.online = true;
    store->SetMeterStatus(meter, back);
}

// A change of the registry that leaves the same meters keeps their entries;
// the current entry follows the current meter.
void TestMainWidget::terminalListKeepsEntriesOfSameMeters()
{
    OpenMeters();
    auto *list = Child<QListWidget>(m_window.get(), "terminalListWidget");
    QList<QListWidgetItem *> before;
    for (int i = 0; i < list->count(); ++i)
        before << list->item(i);
    SerialPortMgr::GetInstance()->SetCurrentPort(m_meterA.PortPath());
    m_window->OnSerialPortChange();
    QList<QListWidgetItem *> after;
    for (int i = 0; i < list->count(); ++i)
        after << list->item(i);
    QCOMPARE(after, before);
    QVERIFY(list->currentItem());
    QCOMPARE(list->currentItem()->data(LivePanel::kPortRole).toString(), m_meterA.PortPath());
    QCOMPARE(TerminalItem(*m_window, QStringLiteral("Meter A"))->text(), QStringLiteral("Meter A"));
}

void TestMainWidget::unregisteredAliasKeepsPortButReloads()
{
    OpenMeters();
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    // Three readings of the last minutes: only a reload draws all of them.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (int i = 3; i >= 1; --i)
        store->AppendPoint(port + QStringLiteral("_V"), 200 + i, now + 60000 - i * 1000);
    auto *curve = Child<QWidget>(m_window.get(), "voltagePlaceHolderLabel")->findChild<CommonCurveView *>();
    // Drawn in segments, broken where readings are missing.
    const auto drawn = [curve] {
        int count = 0;
        for (QAbstractSeries *series : curve->chart()->series())
            count += qobject_cast<QLineSeries *>(series)->count();
        return count;
    };
    const int before = drawn();

    auto *list = Child<QListWidget>(m_window.get(), "terminalListWidget");
    list->addItem(QStringLiteral("Ghost"));
    m_window->OnItemClickedAtSPListWidget(list->item(list->count() - 1));
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), port);
    QVERIFY2(drawn() >= 3 && drawn() > before, qPrintable(QString::number(drawn())));
    m_window->OnSerialPortChange(); // drop the ghost row again
}

// Meters opened under a hold are listed when the hold ends; the views follow
// in the next turns, with the meter current by then, not the one opened last.
void TestMainWidget::heldOpensReloadViewsOfMeterCurrentThen()
{
    OpenMeters();
    FakeMeter meterC;
    QVERIFY(meterC.OpenPty());
    const QString pathC = meterC.PortPath();
    // A past day the cycles do not write, a different energy for each meter.
    const int day = EnergyDbMgr::CurrentDayNumber() - 3;
    constexpr int kBar = 11; // bar i is day today - 14 + i
    const QMap<QString, int> stored{{m_meterA.PortPath(), 1100}, {m_meterB.PortPath(), 2200}, {pathC, 3300}};
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        QVERIFY(db->UpsertDayEnergy(it.key(), it.value(), day));
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    const auto close = qScopeGuard([&] {
        ports->ClosePort(pathC);
        db->DeleteDayRecords(pathC);
    });
    auto *chart = Child<QWidget>(m_window.get(), "energyPlaceHolderLabel")->findChild<EnergyColumnChart *>();
    QVERIFY(chart);
    const auto shownEnergy = [chart] {
        const QList<QAbstractSeries *> series = chart->chart()->series();
        auto *bars = series.isEmpty() ? nullptr : qobject_cast<QBarSeries *>(series.first());
        return bars && !bars->barSets().isEmpty() ? qRound(bars->barSets().first()->at(kBar) * 1000) : -1;
    };
    auto *list = Child<QListWidget>(m_window.get(), "terminalListWidget");

    ports->HoldChanges();
    QVERIFY(ports->OpenPort(pathC, QStringLiteral("Meter C"), 9600));
    QVERIFY(!TerminalItem(*m_window, QStringLiteral("Meter C")));
    ports->ReleaseChanges();
    QVERIFY(TerminalItem(*m_window, QStringLiteral("Meter C")));
    QCOMPARE(list->currentItem(), TerminalItem(*m_window, QStringLiteral("Meter C")));
    // Closed before the views' turn: they never show it.
    QVERIFY(ports->ClosePort(pathC));
    const QString current = ports->GetCurrentPort();
    QVERIFY(current == m_meterA.PortPath() || current == m_meterB.PortPath());
    QTRY_COMPARE(shownEnergy(), stored.value(current));
    QCOMPARE(list->currentItem()->data(LivePanel::kPortRole).toString(), current);

    // And one opened and left open: its bars once the turn has run.
    ports->HoldChanges();
    QVERIFY(ports->OpenPort(pathC, QStringLiteral("Meter C"), 9600));
    ports->ReleaseChanges();
    QCOMPARE(ports->GetCurrentPort(), pathC);
    QTRY_COMPARE(shownEnergy(), 3300);
}

void TestMainWidget::clearEnergy_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");

    QTest::newRow("energy") << "clearEnergyButton" << "是否清除电能数据?";
    // Clearing the cost resets the meter's energy counter, and the question says so.
    QTest::newRow("cost") << "clearElectricityBillButton" << kClearCostQuestion;
}

void TestMainWidget::clearEnergy()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    OpenMeters();
    const QString port = m_meterB.PortPath();
    m_meterB.SetEnergy(54321);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    PrimeDayEnergy(port, start);
    PrimeDayEnergy(m_meterA.PortPath(), start);

    MessageBoxWatcher boxes;
    boxes.Answer(QStringLiteral("是"));
    m_window->findChild<QPushButton *>(button)->click();

    QTRY_COMPARE(boxes.Summary(),
                 AboutMeter(QStringList{"提示|" + question, "提示|清除成功"}, QStringLiteral("Meter B"), port));
    QCOMPARE(boxes.Boxes().value(0).buttonTexts, (QStringList{"是", "否"}));
    QCOMPARE(boxes.Boxes().value(0).buttonRoles,
             (QList<QMessageBox::ButtonRole>{QMessageBox::AcceptRole, QMessageBox::RejectRole}));
    QCOMPARE(boxes.Boxes().value(0).defaultText, QStringLiteral("否"));
    QCOMPARE(boxes.Boxes().size(), 2);
    for (const MessageBoxWatcher::Box &box : boxes.Boxes())
        QVERIFY(box.hasParent);
    QCOMPARE(m_meterB.Energy(), 0);
    QVERIFY(CounterNotedCleared(port, start));
    QVERIFY(!CounterNotedCleared(m_meterA.PortPath(), start));
}

void TestMainWidget::clearInFlight_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("result");

    QTest::newRow("energy") << "clearEnergyButton" << "提示|清除成功";
    QTest::newRow("cost") << "clearElectricityBillButton" << "提示|清除成功";
    QTest::newRow("working time") << "clearTimingButton" << "提示|清除延时成功";
}

void TestMainWidget::clearInFlight()
{
    QFETCH(QString, button);
    QFETCH(QString, result);
    OpenMeters();
    m_meterB.SetEnergy(4242);
    m_meterB.SetWorkTime(99);
    // Slow, but within the line's reply timeout.
    m_meterB.SetReplyDelay(100);
    QList<QPushButton *> buttons;
    for (const QString &name : kClearButtons)
        buttons << Child<QPushButton>(m_window.get(), qPrintable(name));

    MessageBoxWatcher boxes;
    boxes.Answer(QStringLiteral("是"));
    m_window->findChild<QPushButton *>(button)->click();
    // Confirmed and queued; the reply can only come in through the event loop.
    for (QPushButton *b : buttons)
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    QTRY_VERIFY_WITH_TIMEOUT(
        boxes.Summary().contains(AboutMeter({result}, QStringLiteral("Meter B"), m_meterB.PortPath()).value(0)), 10000);
    for (QPushButton *b : buttons)
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(!QApplication::overrideCursor());
    for (const MessageBoxWatcher::Box &box : boxes.Boxes())
        QVERIFY(box.hasParent);
    if (button == QLatin1String("clearTimingButton"))
        QCOMPARE(int(m_meterB.WorkTime()), 0);
    else
        QCOMPARE(m_meterB.Energy(), 0);
}

void TestMainWidget::clearEnergyDropsBaselinesOfMeterAsked()
{
    OpenMeters();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    PrimeDayEnergy(m_meterB.PortPath(), start);
    PrimeDayEnergy(m_meterA.PortPath(), start);
    m_meterA.SetEnergy(3000);
    m_meterB.SetEnergy(5000);
    m_meterB.SetReplyDelay(100);

    MessageBoxWatcher boxes;
    boxes.Answer(QStringLiteral("是"));
    Child<QPushButton>(m_window.get(), "clearEnergyButton")->click();
    // Another meter picked while the clear is on its way.
    PickTerminal(*m_window, QStringLiteral("Meter A"));
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterA.PortPath());
    // Both boxes name the meter asked, not the one now current.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(),
                              AboutMeter(QStringList{"提示|是否清除电能数据?", "提示|清除成功"},
                                         QStringLiteral("Meter B"), m_meterB.PortPath()),
                              10000);
    QVERIFY(CounterNotedCleared(m_meterB.PortPath(), start));
    QVERIFY(!CounterNotedCleared(m_meterA.PortPath(), start));
    QCOMPARE(m_meterB.Energy(), 0);
    QCOMPARE(m_meterA.Energy(), 3000);
    PickTerminal(*m_window, QStringLiteral("Meter B"));
}

void TestMainWidget::clearFailure_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("refused"); // an exception reply; else no reply
    QTest::addColumn<QStringList>("boxes");

    // A warning that says why: no reply (offline) or refused.
    const QString offline = QStringLiteral("\n电能表没有应答（离线）");
    const QString refusedText = QStringLiteral("\n电能表拒绝了该命令");
    const QString cost = "提示|" + kClearCostQuestion;
    const QString energy = QStringLiteral("提示|是否清除电能数据?");
    const QString time = QStringLiteral("提示|是否清除延时数据?");
    QTest::newRow("cost, no reply") << "clearElectricityBillButton" << false
                                    << QStringList{cost, "警告|清除电费失败" + offline};
    QTest::newRow("energy, no reply") << "clearEnergyButton" << false
                                      << QStringList{energy, "警告|清除电能失败" + offline};
    QTest::newRow("energy, refused") << "clearEnergyButton" << true
                                     << QStringList{energy, "警告|清除电能失败" + refusedText};
    QTest::newRow("working time, no reply") << "clearTimingButton" << false
                                            << QStringList{time, "警告|清除延时失败" + offline};
    QTest::newRow("working time, refused") << "clearTimingButton" << true
                                           << QStringList{time, "警告|清除延时失败" + refusedText};
}

void TestMainWidget::clearFailure()
{
    QFETCH(QString, button);
    QFETCH(bool, refused);
    QFETCH(QStringList, boxes);
    OpenMeters();
    const QString port = m_meterB.PortPath();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    PrimeDayEnergy(port, start);
    m_meterB.SetEnergy(6000);
    m_meterB.SetWorkTime(88);
    m_meterB.SetFaultHook([refused](const ModbusRequest &request) {
        FakeMeterReplyFault fault;
        if (request.firstRegister == kClearEnergyReg || request.firstRegister == kClearWorkTimeReg) {
            fault.silent = !refused;
            fault.exceptionCode = refused ? 0x04 : 0;
        }
        return fault;
    });

    MessageBoxWatcher watcher;
    watcher.Answer(QStringLiteral("是"));
    Child<QPushButton>(m_window.get(), qPrintable(button))->click();
    QTRY_COMPARE_WITH_TIMEOUT(watcher.Summary(), AboutMeter(boxes, QStringLiteral("Meter B"), port), 10000);
    QCOMPARE(watcher.Boxes().last().icon, QMessageBox::Warning);
    QVERIFY(!CounterNotedCleared(port, start));
    for (const QString &name : kClearButtons)
        QVERIFY(Child<QPushButton>(m_window.get(), qPrintable(name))->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    if (refused) {
        QCOMPARE(m_meterB.Energy(), 6000);
        QCOMPARE(int(m_meterB.WorkTime()), 88);
    }
}

void TestMainWidget::clearDeclinedSendsNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");

    for (const char *button : {"clearEnergyButton", "clearElectricityBillButton", "clearTimingButton"}) {
        QTest::addRow("%s 否", button) << button << "否";
        QTest::addRow("%s closed", button) << button << ""; // no such button: the box is closed
    }
}

void TestMainWidget::clearDeclinedSendsNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    OpenMeters();
    const int energyBefore = m_meterB.RequestsFor(kClearEnergyReg);
    const int timeBefore = m_meterB.RequestsFor(kClearWorkTimeReg);
    const int allBefore = m_meterB.RequestsReceived();

    MessageBoxWatcher boxes;
    boxes.Answer(answer);
    m_window->findChild<QPushButton *>(button)->click();
    QCOMPARE(boxes.Boxes().size(), 1);
    QVERIFY(m_window->findChild<QPushButton *>(button)->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QTest::qWait(300); // a frame sent would have arrived by now
    QCOMPARE(m_meterB.RequestsFor(kClearEnergyReg), energyBefore);
    QCOMPARE(m_meterB.RequestsFor(kClearWorkTimeReg), timeBefore);
    QCOMPARE(m_meterB.RequestsReceived(), allBefore);
}

void TestMainWidget::languageButtons()
{
    MainWidget w;
    auto *english = Child<QRadioButton>(&w, "englishRadioButton");
    auto *chinese = Child<QRadioButton>(&w, "chineseRadioButton");
    const QString file = GetDataDir() + QStringLiteral("/cfg.conf");
    const auto savedFlag = [&file] {
        QSettings settings(file, QSettings::IniFormat);
        return settings.value(QStringLiteral("Common/isEnglish")).toInt();
    };

    MessageBoxWatcher boxes;
    english->click();
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->isEnglish, 1);
    QCOMPARE(savedFlag(), 1);
    english->click(); // already selected: asked again all the same
    chinese->click();
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->isEnglish, 0);
    QCOMPARE(savedFlag(), 0);
    // In the language running now (here the sources); the English one is checked with the catalogue.
    QCOMPARE(boxes.Summary(), (QStringList{"提示|请重新启动软件", "提示|请重新启动软件", "提示|请重新启动软件"}));
    for (const MessageBoxWatcher::Box &box : boxes.Boxes()) {
        QVERIFY(!box.hasParent);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // The saved flag selects the radio button of the next window.
    ConfigMgr::GetInstance()->GetValues()->isEnglish = 1;
    MainWidget next;
    QVERIFY(Child<QRadioButton>(&next, "englishRadioButton")->isChecked());
    QVERIFY(!Child<QRadioButton>(&next, "chineseRadioButton")->isChecked());
    ConfigMgr::GetInstance()->GetValues()->isEnglish = 0;
}

void TestMainWidget::modalDialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialogClass");

    QTest::newRow("terminal settings") << "portButton" << "SettingPortDialog";
    QTest::newRow("server settings") << "serverSettingButton" << "ServerSettingDialog";
    QTest::newRow("UI settings") << "uiSettingButton" << "UISettingDialog";
    QTest::newRow("about") << "abountButton" << "AboutDialog";
}

void TestMainWidget::modalDialogs()
{
    QFETCH(QString, button);
    QFETCH(QString, dialogClass);
    MainWidget w;
    QString shown;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown = QString::fromLatin1(modal->metaObject()->className());
            qobject_cast<QDialog *>(modal)->reject();
        }
    });
    closer.start(20);
    // These open on mouse down: pressed(), not clicked().
    QTest::mousePress(w.findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(shown, dialogClass);
}

void TestMainWidget::nonModalWindows()
{
    OpenMeters();
    Child<QPushButton>(m_window.get(), "settingButton")->click();
    Child<QPushButton>(m_window.get(), "showEnergyTableButton")->click();
    Child<QPushButton>(m_window.get(), "showEnergyTableButton")->click();
    int settingDialogs = 0;
    QList<EnergyTableWidget *> tables;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<SettingDialog *>(widget)) {
            ++settingDialogs;
            QVERIFY(dialog->isVisible() && !dialog->isModal() && !dialog->parentWidget());
        }
        if (auto *table = qobject_cast<EnergyTableWidget *>(widget))
            tables << table;
    }
    QCOMPARE(settingDialogs, 1);
    QCOMPARE(tables.size(), 2);
    for (EnergyTableWidget *table : tables) {
        QVERIFY(table->isVisible() && !table->parentWidget());
        QCOMPARE(table->GetPortName(), m_meterB.PortPath());
        QVERIFY(table->testAttribute(Qt::WA_DeleteOnClose));
        // Over the main window's middle, within a few pixels of frame.
        const QPoint offset = table->frameGeometry().center() - m_window->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 20, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }
}

// With meters open, closing asks first: declined, the window stays and
// records; confirmed, the program ends even with other windows open.
void TestMainWidget::closeEndsApplication()
{
    OpenMeters();
    MainWidget w;
    w.show();
    QWidget other; // another top-level window does not keep the program alive
    other.show();
    MessageBoxWatcher boxes;
    boxes.Answer(QStringLiteral("取消"));
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(boxes.Summary(), QStringList{"退出|关闭后将停止记录。是否退出?"});
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Question);
    boxes.Answer(QStringLiteral("退出"));
    QTimer::singleShot(0, &w, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(boxes.Boxes().size(), 2);
}

// A meter of a model that measures less and has no thresholds or clears:
// its panel shows "--" for what it lacks, even where the store holds a value
// under its name, and the commands it has not are disabled, saying why.
void TestMainWidget::meterOfAnotherProfile()
{
    OpenMeters();
    FakeMeter other;
    QVERIFY(other.OpenPty());
    MeterEndpoint endpoint = SerialEndpoint(other.PortPath(), 9600);
    endpoint.profile = QStringLiteral("sdm120");
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenMeter(endpoint, QStringLiteral("Meter E")));
    const QString name = endpoint.MeterName();
    const std::shared_ptr<const MeterProfile> profile = ports->GetProfile(name);
    QVERIFY(profile && !profile->Has(ProfileQuantity::Temperature) && profile->Has(ProfileQuantity::Voltage));
    // Curves an earlier meter of the same path left are not this test's.
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->RemoveMeterSeries(name);
    store->AddMeterSeries(name);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(store->AppendPoint(SeriesKey(name, Quantity::Voltage), 231.5, now), 0);
    MeterStatus status;
    status.online = true;
    status.lastReplyMsecs = now;
    status.powerFactor = 0.97;
    status.frequency = 50.0;
    status.temperature = 31;
    status.workTime = 125;
    store->SetMeterStatus(name, status);
    m_window->OnSerialPortChange();

    LivePanel::Values shown;
    shown.voltage = 231.5;
    shown.powerFactor = profile->Has(ProfileQuantity::PowerFactor) ? std::optional<double>(0.97) : std::nullopt;
    shown.frequency = profile->Has(ProfileQuantity::Frequency) ? std::optional<double>(50.0) : std::nullopt;
    shown.price = 0.6;
    QCOMPARE(PanelItems(*m_window), LivePanel::PanelTexts(shown));
    QVERIFY(PanelItems(*m_window).contains(QStringLiteral("温度:--")));
    auto *thresholds = Child<QPushButton>(m_window.get(), "settingButton");
    QVERIFY(!thresholds->isEnabled());
    QCOMPARE(thresholds->toolTip(), QStringLiteral("此电表没有报警阈值"));
    for (const QString &button : kClearButtons) {
        auto *clear = Child<QPushButton>(m_window.get(), qPrintable(button));
        QVERIFY(!clear->isEnabled());
        QCOMPARE(clear->toolTip(), QStringLiteral("此电表没有清零命令"));
    }

    PickTerminal(*m_window, QStringLiteral("Meter B"));
    QVERIFY(thresholds->isEnabled());
    QVERIFY(thresholds->toolTip().isEmpty());
    for (const QString &button : kClearButtons)
        QVERIFY(Child<QPushButton>(m_window.get(), qPrintable(button))->isEnabled());
    QVERIFY(ports->ClosePort(name));
    store->RemoveMeterSeries(name);
}

// Closed, the window leaves its spans, meter and geometry in cfg.conf; the
// next one opens with them.
void TestMainWidget::windowStateRemembered()
{
    OpenMeters();
    ConfigMgr::GetInstance()->GetValues()->window = WindowSetting();
    {
        MainWidget w;
        w.show();
        w.resize(1100, 700);
        Child<QComboBox>(&w, "voltageTimeUnitComboBox")->setCurrentIndex(0);
        Child<QComboBox>(&w, "powerTimeUnitComboBox")->setCurrentIndex(2);
        Child<QComboBox>(&w, "energyUnitComboBox")->setCurrentIndex(1);
        w.OnSerialPortChange();
        PickTerminal(w, QStringLiteral("Meter A"));
        MessageBoxWatcher boxes;
        boxes.Answer(QStringLiteral("退出"));
        QVERIFY(w.close());
    }
    QFile file(GetDataDir() + QStringLiteral("/cfg.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Window]") && text.contains("voltageSpan=1") && text.contains("powerSpan=3") &&
                 text.contains("energySpan=1") && text.contains("geometry="),
             text.constData());

    // Read back as at the next start.
    QVERIFY(ConfigMgr::GetInstance()->Load(GetDataDir()));
    SerialPortMgr::GetInstance()->SetCurrentPort(m_meterB.PortPath());
    MainWidget next;
    next.show();
    QCOMPARE(next.size(), QSize(1100, 700));
    QCOMPARE(Child<QComboBox>(&next, "voltageTimeUnitComboBox")->currentText(), QStringLiteral("一分钟内"));
    QCOMPARE(Child<QComboBox>(&next, "currentTimeUnitComboBox")->currentText(), QStringLiteral("一小时内"));
    QCOMPARE(Child<QComboBox>(&next, "powerTimeUnitComboBox")->currentText(), QStringLiteral("一天内"));
    QCOMPARE(Child<QComboBox>(&next, "energyUnitComboBox")->currentIndex(), 1);
    QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), m_meterA.PortPath());
    auto *power = Child<QWidget>(&next, "powerPlaceHolderLabel")->findChild<CommonCurveView *>();
    QCOMPARE(qobject_cast<QDateTimeAxis *>(power->chart()->axes(Qt::Horizontal).value(0))->format(),
             CurveTimeFormat(UnitDay));
    ConfigMgr::GetInstance()->GetValues()->window = WindowSetting();
}

QTEST_MAIN(TestMainWidget)
#include "test_mainwidget.moc"
