#include "ui/mainwidget.h"
#include "ui_mainwidget.h"

#include "base/configmgr.h"
#include "mqtt/mqttservice.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "ui/aboutdialog.h"
#include "ui/alarmwatch.h"
#include "ui/busmonitorwindow.h"
#include "ui/counterclears.h"
#include "ui/currentcurvewidget.h"
#include "ui/energycolumnchart.h"
#include "ui/elidedlabel.h"
#include "ui/energytablewidget.h"
#include "ui/guidewindow.h"
#include "ui/livepanel.h"
#include "ui/mainactions.h"
#include "ui/pastdayloader.h"
#include "ui/powercurvewidget.h"
#include "ui/serversettingdialog.h"
#include "ui/settingdialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"
#include "ui/voltagecurvewidget.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QDateEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kFirstRefreshDelayMs = 10;
// The data of the time boxes' item for a past day.
constexpr int kWholeDayItem = -1;

// The selectors show their item in the running language; the Chinese source
// names it in any.
bool NamesItem(const QString &text, const char *source)
{
    return text == QString::fromUtf8(source) || text == MainWidget::tr(source);
}

TimeUnit TimeUnitOfText(const QString &text)
{
    if (NamesItem(text, "一小时内"))
        return UnitHour;
    if (NamesItem(text, "一分钟内"))
        return UnitMinute;
    return UnitDay;
}

EnergySpan EnergySpanOfText(const QString &text)
{
    if (NamesItem(text, "一年内"))
        return SpanOneYear;
    return SpanFifteenDays;
}

// Places a view in its placeholder label, filling it.
template <typename View>
View *PlaceView(QWidget *placeholder)
{
    auto *layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new View(placeholder);
    layout->addWidget(view);
    return view;
}

} // namespace

MainWidget::MainWidget(QWidget *parent) : QWidget(parent), ui(new Ui::MainWidget)
{
    ui->setupUi(this);

    // Under the terminal list, the broker's state at a glance; the right
    // column keeps its height for the ten values.
    // One line at any width: a long state is cut, and shown whole as its tooltip.
    m_publishingLabel = new ElidedLabel(this);
    m_publishingLabel->setObjectName(QStringLiteral("publishingLabel"));
    ui->verticalLayout_2->addWidget(m_publishingLabel);
    MqttService *mqtt = MqttService::GetInstance();
    m_publishingLabel->setText(PublishingText(mqtt->Status(), mqtt->QueuedCount()));
    connect(mqtt, &MqttService::StatusChanged, this, [this](MqttStatus status, qint64 queued) {
        m_publishingLabel->setText(PublishingText(status, queued));
    });

    connect(ui->settingButton, &QPushButton::clicked, this, &MainWidget::OnClickOnSettingButton);
    connect(ui->portButton, &QPushButton::pressed, this, &MainWidget::OnPressOnportButton);
    connect(ui->serverSettingButton, &QPushButton::pressed, this, &MainWidget::OnPressOnserverSettingButton);
    connect(ui->clearElectricityBillButton, &QPushButton::clicked, this,
            &MainWidget::OnClickOnClearElectricityBillButton);
    connect(ui->clearEnergyButton, &QPushButton::clicked, this, &MainWidget::OnClickOnClearEnergyButton);
    connect(ui->clearTimingButton, &QPushButton::clicked, this, &MainWidget::OnClickOnClearTimingButton);
    connect(ui->uiSettingButton, &QPushButton::pressed, this, &MainWidget::OnPressOnUISettingButton);
    connect(ui->abountButton, &QPushButton::pressed, this, &MainWidget::OnPressOnAboutButton);
    auto *busMonitorButton = new QPushButton(tr("总线监视"), this);
    busMonitorButton->setObjectName(QStringLiteral("busMonitorButton"));
    busMonitorButton->setToolTip(QStringLiteral("Ctrl+B"));
    // Over the curves, at the end of the date bar: the panel keeps its height.
    ui->curveDateLayout->addWidget(busMonitorButton);
    connect(busMonitorButton, &QPushButton::clicked, this, &MainWidget::OnBusMonitor);
    connect(new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_B), this), &QShortcut::activated, this,
            &MainWidget::OnBusMonitor);
    connect(ui->voltageTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnVoltageUnitChanged);
    connect(ui->currentTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnCurrentUnitChanged);
    connect(ui->powerTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnPowerUnitChanged);
    connect(ui->energyUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnEnergyUnitChanged);
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::SerialPortChange, this, &MainWidget::OnMetersChanged);
    // Emitted in the polling threads, one line's cycle each.
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::PollingCycleFinished, this, &MainWidget::OnCycleEnded,
            Qt::QueuedConnection);
    m_cycleRefresh.setSingleShot(true);
    m_cycleRefresh.setInterval(0);
    connect(&m_cycleRefresh, &QTimer::timeout, this, [this] {
        if (m_cycleRefreshDue)
            OnPollingCycleFinished();
        m_cycleRefreshDue = false;
    });
    // One line each, in one font: hundreds of new entries are laid out without measuring each.
    ui->terminalListWidget->setUniformItemSizes(true);
    connect(ui->terminalListWidget, &QListWidget::itemClicked, this, &MainWidget::OnItemClickedAtSPListWidget);
    connect(ui->englishRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtEnglishRadioButton);
    connect(ui->chineseRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtChineseRadioButton);
    connect(ui->showEnergyTableButton, &QPushButton::clicked, this, &MainWidget::OnClickAtShowEnergyTableButton);

    m_voltageView = PlaceView<VoltageCurveWidget>(ui->voltagePlaceHolderLabel);
    m_currentView = PlaceView<CurrentCurveWidget>(ui->currentPlaceHolderLabel);
    m_powerView = PlaceView<PowerCurveWidget>(ui->powerPlaceHolderLabel);
    m_energyChart = PlaceView<EnergyColumnChart>(ui->energyPlaceHolderLabel);

    m_dayLoader = new PastDayLoader(this);
    connect(m_dayLoader, &PastDayLoader::Loaded, this, &MainWidget::OnPastDayLoaded);
    ui->curveDateEdit->setMaximumDate(QDate::currentDate());
    SetPickerDate(QDate::currentDate());
    connect(ui->curveDateEdit, &QDateEdit::dateChanged, this, &MainWidget::OnCurveDateChanged);
    connect(ui->todayButton, &QPushButton::clicked, this, &MainWidget::OnClickOnTodayButton);
    connect(m_energyChart, &EnergyColumnChart::DayClicked, this, &MainWidget::OnEnergyDayClicked);
    connect(m_energyChart, &EnergyColumnChart::MonthClicked, this, &MainWidget::OnEnergyMonthClicked);

    m_panel = std::make_unique<LivePanel>(ui->displayParameterListWidget, ui->meterStateLabel,
                                          ui->terminalListWidget);
    m_clears = std::make_unique<CounterClears>(
        this, QList<QPushButton *>{ui->clearEnergyButton, ui->clearElectricityBillButton, ui->clearTimingButton});

    MainActions::Hooks hooks;
    hooks.showEnergyTable = [this] { OnClickAtShowEnergyTableButton(false); };
    hooks.showGuide = [this] { ShowGuide(); };
    hooks.selectMeter = [this](const QString &meter) { SelectMeter(meter); };
    m_actions = new MainActions(this, ui->gridLayout_2, ui->gridLayout, hooks);
    ui->showEnergyTableButton->setToolTip(
        QStringLiteral("%1 (%2)").arg(tr("详细数据"), QKeySequence(Qt::CTRL | Qt::Key_E).toString(QKeySequence::NativeText)));
    ui->abountButton->setToolTip(QStringLiteral("%1 (F1: %2)").arg(tr("关于软件"), tr("用户指南")));

    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &MainWidget::OnTimer);
    m_refreshTimer.start();

    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (values && values->isEnglish)
        ui->englishRadioButton->setChecked(true);
    else
        ui->chineseRadioButton->setChecked(true);

    RestoreWindowState();
    m_alarms = std::make_unique<AlarmWatch>();
    m_alarms->SetNotifier([this](const QString &text) { m_actions->NotifyAlarms(text); });
    m_panel->ApplyFontSize();
    QTimer::singleShot(kFirstRefreshDelayMs, this, &MainWidget::OnTimer);
}

// A clear still in flight drops its result with this window.
MainWidget::~MainWidget()
{
    // A window of its own, not a child: it goes with the main window.
    delete m_busMonitor.data();
    delete ui;
}

QString MainWidget::PublishingText(MqttStatus status, qint64 queued)
{
    const QString state = tr("服务器: %1").arg(ServerSettingDialog::StatusText(status));
    return queued > 0 && status != MqttStatus::Off ? tr("%1 (排队 %2)").arg(state).arg(queued) : state;
}

void MainWidget::OnTimer()
{
    // Past midnight the live curves belong to the new day.
    const QDate today = QDate::currentDate();
    if (ui->curveDateEdit->maximumDate() != today) {
        const QSignalBlocker blocker(ui->curveDateEdit);
        ui->curveDateEdit->setMaximumDate(today);
        if (!m_firstDay.isValid())
            ui->curveDateEdit->setDate(today);
    }
    m_panel->ApplyFontSize();
    m_panel->RefreshPanel();
    m_panel->RefreshTerminalList();
    m_alarms->CheckAlarms();
}

void MainWidget::OnPollingCycleFinished()
{
    m_panel->RefreshPanel();
    m_panel->RefreshTerminalList();
    m_alarms->CheckAlarms();
    m_actions->Refresh();
}

void MainWidget::OnCycleEnded()
{
    // The first cycle end of a turn is shown at once; those that follow it in
    // the same turn (many lines, meters opening) once, in the next turn.
    if (m_cycleRefresh.isActive()) {
        m_cycleRefreshDue = true;
        return;
    }
    OnPollingCycleFinished();
    m_cycleRefresh.start();
}

void MainWidget::ShowMeterCommands()
{
    // A meter without thresholds or clears gets no write it would refuse.
    const std::shared_ptr<const MeterProfile> profile =
        SerialPortMgr::GetInstance()->GetProfile(SerialPortMgr::GetInstance()->GetCurrentPort());
    const bool thresholds = !profile || profile->hasThresholds;
    ui->settingButton->setEnabled(thresholds);
    ui->settingButton->setToolTip(thresholds ? QString() : tr("此电表没有报警阈值"));
    m_clears->SetAvailable(!profile || profile->hasClears);
}

void MainWidget::ReloadViews()
{
    for (int view = 0; view < kReloadedViews; ++view)
        ReloadView(view);
}

void MainWidget::ReloadView(int view)
{
    switch (view) {
    case 0:
        ShowMeterCommands();
        m_voltageView->Reload();
        break;
    case 1: m_currentView->Reload(); break;
    case 2: m_powerView->Reload(); break;
    default: {
        m_energyChart->Reload();
        // The same past day, of the meter now current.
        const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
        if (m_firstDay.isValid() && meter != m_dayMeter)
            ShowDays(ui->curveDateEdit->date(), ui->curveDateEdit->date());
        break;
    }
    }
}

void MainWidget::ReloadNextView()
{
    if (m_viewsToReload <= 0)
        return;
    ReloadView(kReloadedViews - m_viewsToReload);
    if (--m_viewsToReload > 0)
        QueueNextView();
    else
        m_panel->RefreshPanel();
}

void MainWidget::QueueNextView()
{
    // A zero timer, not a queued call: queued calls posted while the posted
    // events are handled run in that same pass, so the four reloads would
    // still come in one turn of the event loop.
    QTimer::singleShot(0, this, &MainWidget::ReloadNextView);
}

void MainWidget::SetPickerDate(const QDate &date)
{
    const QSignalBlocker blocker(ui->curveDateEdit);
    ui->curveDateEdit->setDate(date);
}

void MainWidget::SetTimeSelectorsEnabled(bool enabled)
{
    // Greyed over a past day, a box names what is shown, not a live span;
    // the live span comes back with Today.
    const QString wholeDay = tr("全天");
    const QList<QComboBox *> boxes{ui->voltageTimeUnitComboBox, ui->currentTimeUnitComboBox,
                                   ui->powerTimeUnitComboBox};
    for (int i = 0; i < boxes.size(); ++i) {
        QComboBox *box = boxes.at(i);
        box->setEnabled(enabled);
        const QSignalBlocker blocker(box);
        const int extra = box->findData(kWholeDayItem);
        if (!enabled && extra < 0) {
            m_liveSpans[i] = box->currentIndex();
            box->addItem(wholeDay, kWholeDayItem);
            box->setCurrentIndex(box->count() - 1);
        } else if (enabled && extra >= 0) {
            box->removeItem(extra);
            box->setCurrentIndex(m_liveSpans[i]);
        }
    }
}

void MainWidget::OnCurveDateChanged(const QDate &date)
{
    ShowDays(date, date);
}

void MainWidget::OnClickOnTodayButton(bool)
{
    SetPickerDate(QDate::currentDate());
    ShowLiveCurves();
}

void MainWidget::OnEnergyDayClicked(const QDate &date)
{
    SetPickerDate(date);
    ShowDays(date, date);
}

void MainWidget::OnEnergyMonthClicked(const QDate &firstDay)
{
    const QDate today = QDate::currentDate();
    const QDate last = std::min(firstDay.addMonths(1).addDays(-1), today);
    SetPickerDate(std::min(firstDay, today));
    ShowDays(std::min(firstDay, today), last);
}

void MainWidget::ShowDays(const QDate &first, const QDate &last)
{
    if (!first.isValid() || first >= QDate::currentDate()) {
        ShowLiveCurves();
        return;
    }
    m_firstDay = first;
    m_dayMeter = SerialPortMgr::GetInstance()->GetCurrentPort();
    SetTimeSelectorsEnabled(false);
    ui->curveDateStateLabel->setText(tr("读取中"));
    m_dayLoader->Load(m_dayMeter, first, last);
}

void MainWidget::ShowLiveCurves()
{
    m_dayLoader->Cancel();
    m_firstDay = QDate();
    m_dayMeter.clear();
    SetTimeSelectorsEnabled(true);
    ui->curveDateStateLabel->clear();
    for (CommonCurveView *view : {static_cast<CommonCurveView *>(m_voltageView),
                                  static_cast<CommonCurveView *>(m_currentView),
                                  static_cast<CommonCurveView *>(m_powerView)})
        view->SetNotice(QString());
    m_voltageView->ShowLive();
    m_currentView->ShowLive();
    m_powerView->ShowLive();
}

void MainWidget::OnPastDayLoaded(const PastDayCurves &curves)
{
    // Every choice since (another day or meter, Today) made a new request or
    // cancelled, and the loader delivers the newest only: this is the current one.
    if (curves.date >= QDate::currentDate()) {
        SetPickerDate(QDate::currentDate());
        ShowLiveCurves();
        return;
    }
    SetPickerDate(curves.date);
    m_voltageView->ShowDay(curves.date, curves.voltage);
    m_currentView->ShowDay(curves.date, curves.current);
    m_powerView->ShowDay(curves.date, curves.power);
    if (!curves.ok)
        ui->curveDateStateLabel->setText(tr("读取历史失败"));
    else if (curves.voltage.isEmpty() && curves.current.isEmpty() && curves.power.isEmpty())
        ui->curveDateStateLabel->setText(tr("该日无读数"));
    else
        ui->curveDateStateLabel->clear();
    // Over the empty grids too, where it is seen.
    const QString notice = ui->curveDateStateLabel->text();
    for (CommonCurveView *view : {static_cast<CommonCurveView *>(m_voltageView),
                                  static_cast<CommonCurveView *>(m_currentView),
                                  static_cast<CommonCurveView *>(m_powerView)})
        view->SetNotice(notice);
}

void MainWidget::OnClickOnSettingButton(bool)
{
    auto *dialog = new SettingDialog();
    dialog->show();
}

void MainWidget::OnPressOnportButton()
{
    SettingPortDialog dialog;
    dialog.exec();
}

void MainWidget::OnPressOnserverSettingButton()
{
    ServerSettingDialog dialog;
    dialog.exec();
}

void MainWidget::OnPressOnUISettingButton()
{
    UISettingDialog dialog;
    if (dialog.exec() == QDialog::Accepted)
        m_panel->ApplyFontSize();
}

void MainWidget::OnPressOnAboutButton()
{
    AboutDialog dialog;
    dialog.exec();
}

void MainWidget::OnBusMonitor()
{
    if (!m_busMonitor) {
        // Its rows go with it when closed: records are made only while one is open.
        m_busMonitor = new BusMonitorWindow();
        m_busMonitor->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_busMonitor->show();
    m_busMonitor->raise();
    m_busMonitor->activateWindow();
}

void MainWidget::OnClickAtShowEnergyTableButton(bool)
{
    auto *table = new EnergyTableWidget();
    table->SetPortName(SerialPortMgr::GetInstance()->GetCurrentPort());
    // Over the middle of this window, not at the screen's corner.
    table->adjustSize();
    table->move(frameGeometry().center() - table->rect().center());
    table->show();
}

// The cost is price x energy: clearing it resets the meter's energy counter,
// and the question says so.
void MainWidget::OnClickOnClearElectricityBillButton(bool)
{
    m_clears->ClearEnergy(tr("清除电费会将电能表的电能计数清零，电能数据也一并清除。是否继续?"), tr("电费"));
}

void MainWidget::OnClickOnClearEnergyButton(bool)
{
    m_clears->ClearEnergy(tr("是否清除%1数据?").arg(tr("电能")), tr("电能"));
}

void MainWidget::OnClickOnClearTimingButton(bool)
{
    m_clears->ClearWorkTime();
}

void MainWidget::OnVoltageUnitChanged(const QString &text)
{
    m_voltageView->SetTimeUnit(TimeUnitOfText(text));
}

void MainWidget::OnCurrentUnitChanged(const QString &text)
{
    m_currentView->SetTimeUnit(TimeUnitOfText(text));
}

void MainWidget::OnPowerUnitChanged(const QString &text)
{
    m_powerView->SetTimeUnit(TimeUnitOfText(text));
}

void MainWidget::OnEnergyUnitChanged(const QString &text)
{
    m_energyChart->SetSpan(EnergySpanOfText(text));
}

void MainWidget::OnSerialPortChange()
{
    ShowOpenMeters();
    m_viewsToReload = 0;
    ReloadViews();
    m_panel->RefreshPanel();
}

void MainWidget::OnMetersChanged()
{
    ShowOpenMeters();
    // The list and the alarms follow at once; the views reload one a turn,
    // so that a burst of opens, the reload and the drawing of four charts
    // come in turns of their own, not in one. A change meanwhile starts them
    // again, for the meter current then.
    const bool reloading = m_viewsToReload > 0;
    m_viewsToReload = kReloadedViews;
    if (!reloading)
        QueueNextView();
}

void MainWidget::ShowOpenMeters()
{
    SelectSavedMeter();
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    const QString current = ports->GetCurrentPort();
    QListWidget *list = ui->terminalListWidget;
    const QMap<QString, QString> meters = ports->GetMeterAliases();
    // The same meters keep their entries (and what was drawn of them).
    bool same = list->count() == meters.size();
    int row = 0;
    for (auto it = meters.cbegin(); same && it != meters.cend(); ++it, ++row) {
        const QListWidgetItem *item = list->item(row);
        same = item->data(LivePanel::kPortRole).toString() == it.key() &&
               item->data(LivePanel::kAliasRole).toString() == it.value();
    }
    if (!same) {
        list->clear();
        for (auto it = meters.cbegin(); it != meters.cend(); ++it) {
            const QString alias = it.value();
            auto *item = new QListWidgetItem(alias, list);
            item->setData(LivePanel::kAliasRole, alias);
            item->setData(LivePanel::kPortRole, it.key());
        }
    }
    QListWidgetItem *currentItem = nullptr;
    for (row = 0; row < list->count() && !currentItem; ++row) {
        if (list->item(row)->data(LivePanel::kPortRole).toString() == current)
            currentItem = list->item(row);
    }
    list->setCurrentItem(currentItem);
    m_panel->RefreshTerminalList();
    m_alarms->ForgetClosedMeters();
}

void MainWidget::OnItemClickedAtSPListWidget(QListWidgetItem *item)
{
    if (!item)
        return;
    // The user's choice now, not the one of the last run.
    m_meterToSelect.clear();
    // The text may carry the offline mark; the alias is in the item's data.
    const QVariant alias = item->data(LivePanel::kAliasRole);
    SerialPortMgr::GetInstance()->SetCurrentPortByAlias(alias.isValid() ? alias.toString() : item->text());
    ReloadViews();
    m_panel->RefreshPanel();
}

// The box speaks the language running now; the new one starts with the program.
void MainWidget::SaveLanguage(int isEnglish)
{
    if (ConfigValues *values = ConfigMgr::GetInstance()->GetValues()) {
        values->isEnglish = isEnglish;
        ConfigMgr::GetInstance()->SaveAll();
    }
    QMessageBox::information(nullptr, tr("提示"), tr("请重新启动软件"), QMessageBox::Ok);
}

void MainWidget::OnClickAtEnglishRadioButton(bool)
{
    SaveLanguage(1);
}

void MainWidget::OnClickAtChineseRadioButton(bool)
{
    SaveLanguage(0);
}

void MainWidget::SelectMeter(const QString &meterName)
{
    for (int row = 0; row < ui->terminalListWidget->count(); ++row) {
        QListWidgetItem *item = ui->terminalListWidget->item(row);
        if (item->data(LivePanel::kPortRole).toString() != meterName)
            continue;
        ui->terminalListWidget->setCurrentItem(item);
        OnItemClickedAtSPListWidget(item);
        return;
    }
}

void MainWidget::ShowGuide()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    auto *guide = new GuideWindow(values && values->isEnglish, this);
    guide->show();
}

void MainWidget::RestoreWindowState()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values)
        return;
    const WindowSetting &window = values->window;
    if (!window.geometry.isEmpty())
        restoreGeometry(window.geometry);
    // The boxes list minute, hour, day: a unit's index is one less.
    ui->voltageTimeUnitComboBox->setCurrentIndex(window.voltageSpan - 1);
    ui->currentTimeUnitComboBox->setCurrentIndex(window.currentSpan - 1);
    ui->powerTimeUnitComboBox->setCurrentIndex(window.powerSpan - 1);
    ui->energyUnitComboBox->setCurrentIndex(window.energySpan);
    // Selected as soon as it is open; saved meters open after the window shows.
    m_meterToSelect = window.meter;
    SelectSavedMeter();
}

void MainWidget::SelectSavedMeter()
{
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    if (m_meterToSelect.isEmpty() || !ports->HasPort(m_meterToSelect))
        return;
    ports->SetCurrentPort(m_meterToSelect);
    m_meterToSelect.clear();
}

void MainWidget::SaveWindowState()
{
    ConfigMgr *config = ConfigMgr::GetInstance();
    ConfigValues *values = config->GetValues();
    if (!values)
        return;
    WindowSetting &window = values->window;
    window.geometry = saveGeometry();
    const QString current = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (!current.isEmpty())
        window.meter = current;
    // Over a past day the boxes show it; the live spans are kept aside.
    const bool pastDay = m_firstDay.isValid();
    window.voltageSpan = (pastDay ? m_liveSpans[0] : ui->voltageTimeUnitComboBox->currentIndex()) + 1;
    window.currentSpan = (pastDay ? m_liveSpans[1] : ui->currentTimeUnitComboBox->currentIndex()) + 1;
    window.powerSpan = (pastDay ? m_liveSpans[2] : ui->powerTimeUnitComboBox->currentIndex()) + 1;
    window.energySpan = ui->energyUnitComboBox->currentIndex();
    config->SaveAll();
}

// The terminal list's entries are fitted to its width.
void MainWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_panel)
        m_panel->RefreshTerminalList();
}

void MainWidget::closeEvent(QCloseEvent *event)
{
    if (!m_actions->ConfirmClose()) {
        event->ignore();
        return;
    }
    SaveWindowState();
    event->accept();
    QCoreApplication::exit(0);
}
