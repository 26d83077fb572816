#include "ui/mainwidget.h"
#include "ui_mainwidget.h"

#include "base/configmgr.h"
#include "data/realtimedatamgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "data/dayenergy.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "ui/aboutdialog.h"
#include "ui/currentcurvewidget.h"
#include "ui/energycolumnchart.h"
#include "ui/energytablewidget.h"
#include "ui/powercurvewidget.h"
#include "ui/serversettingdialog.h"
#include "ui/settingdialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"
#include "ui/voltagecurvewidget.h"
#include "ui/warningdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kFirstRefreshDelayMs = 10;
// Readings of a meter that stopped answering, and its terminal list entry.
const QColor kStaleColour(128, 128, 128);

TimeUnit TimeUnitOfText(const QString &text)
{
    if (text == QStringLiteral("一小时内") || text == QStringLiteral("Hour"))
        return UnitHour;
    if (text == QStringLiteral("一分钟内") || text == QStringLiteral("Minute"))
        return UnitMinute;
    return UnitDay;
}

EnergySpan EnergySpanOfText(const QString &text)
{
    if (text == QStringLiteral("一年内") || text == QStringLiteral("One Year"))
        return SpanOneYear;
    return SpanFifteenDays;
}

std::optional<double> Latest(const QString &key)
{
    double value = 0;
    qint64 msecs = 0;
    if (!RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs))
        return std::nullopt;
    return value;
}

// A meter is offline once a cycle reached it without a reply; before any
// cycle nothing is known either way.
bool IsOffline(const QString &port, MeterStatus &status)
{
    return RealtimeDataMgr::GetInstance()->GetMeterStatus(port, status) && !status.online;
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

    connect(ui->settingButton, &QPushButton::clicked, this, &MainWidget::OnClickOnSettingButton);
    connect(ui->portButton, &QPushButton::pressed, this, &MainWidget::OnPressOnportButton);
    connect(ui->serverSettingButton, &QPushButton::pressed, this, &MainWidget::OnPressOnserverSettingButton);
    connect(ui->clearElectricityBillButton, &QPushButton::clicked, this,
            &MainWidget::OnClickOnClearElectricityBillButton);
    connect(ui->clearEnergyButton, &QPushButton::clicked, this, &MainWidget::OnClickOnClearEnergyButton);
    connect(ui->clearTimingButton, &QPushButton::clicked, this, &MainWidget::OnClickOnClearTimingButton);
    connect(ui->uiSettingButton, &QPushButton::pressed, this, &MainWidget::OnPressOnUISettingButton);
    connect(ui->abountButton, &QPushButton::pressed, this, &MainWidget::OnPressOnAboutButton);
    connect(ui->voltageTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnVoltageUnitChanged);
    connect(ui->currentTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnCurrentUnitChanged);
    connect(ui->powerTimeUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnPowerUnitChanged);
    connect(ui->energyUnitComboBox, &QComboBox::currentTextChanged, this, &MainWidget::OnEnergyUnitChanged);
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::SerialPortChange, this, &MainWidget::OnSerialPortChange);
    // Emitted in the polling thread.
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::PollingCycleFinished, this,
            &MainWidget::OnPollingCycleFinished, Qt::QueuedConnection);
    connect(ui->terminalListWidget, &QListWidget::itemClicked, this, &MainWidget::OnItemClickedAtSPListWidget);
    connect(ui->englishRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtEnglishRadioButton);
    connect(ui->chineseRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtChineseRadioButton);
    connect(ui->showEnergyTableButton, &QPushButton::clicked, this, &MainWidget::OnClickAtShowEnergyTableButton);

    m_voltageView = PlaceView<VoltageCurveWidget>(ui->voltagePlaceHolderLabel);
    m_currentView = PlaceView<CurrentCurveWidget>(ui->currentPlaceHolderLabel);
    m_powerView = PlaceView<PowerCurveWidget>(ui->powerPlaceHolderLabel);
    m_energyChart = PlaceView<EnergyColumnChart>(ui->energyPlaceHolderLabel);

    QListWidget *panel = ui->displayParameterListWidget;
    for (int i = 0; i < panel->count(); ++i)
        m_panelColours.append(panel->item(i)->foreground());
    ui->meterStateLabel->hide();

    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &MainWidget::OnTimer);
    m_refreshTimer.start();

    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (values && values->isEnglish)
        ui->englishRadioButton->setChecked(true);
    else
        ui->chineseRadioButton->setChecked(true);

    m_warningDialog = new WarningDialog();
    ApplyPanelFontSize();
    QTimer::singleShot(kFirstRefreshDelayMs, this, &MainWidget::OnTimer);
}

MainWidget::~MainWidget()
{
    // A clear still in flight drops its result with this window.
    if (m_clearing)
        QApplication::restoreOverrideCursor();
    delete ui;
    delete m_warningDialog;
}

QStringList MainWidget::PanelTexts(const PanelValues &v)
{
    const auto live = [](const char *source) { return QCoreApplication::translate("QObject", source); };
    const QString unknown = QStringLiteral("--");
    const auto number = [&unknown](const std::optional<double> &value, char format, int precision) {
        return value ? QString::number(*value, format, precision) : unknown;
    };
    const QString energy = v.energy ? QString::number(*v.energy / 1000, 'f', 3) : unknown;
    const QString cost = v.energy ? QString::number(v.price * *v.energy / 1000, 'f', 2) : unknown;
    const QString workTime =
        v.workTime ? live("计时:%1:%2分钟").arg(*v.workTime / 60).arg(*v.workTime % 60, 2, 10, QLatin1Char('0'))
                   : live("计时:%1:%2分钟").arg(unknown, unknown);
    return {
        live("电压:%1V ").arg(number(v.voltage, 'g', 6)),
        live("电流:%1A").arg(number(v.current, 'g', 6)),
        live("电能:%1kW.h").arg(energy),
        live("功率:%1W").arg(number(v.power, 'g', 6)),
        live("功率因数:%1PF").arg(number(v.powerFactor, 'f', 2)),
        live("温度:%1度").arg(v.temperature ? QString::number(static_cast<long long>(*v.temperature)) : unknown),
        workTime,
        live("单价:%1元").arg(QString::number(v.price, 'f', 2)),
        live("电费:%1元").arg(cost),
        live("频率:%1HZ").arg(number(v.frequency, 'f', 1)),
    };
}

QString MainWidget::AlarmText(const QMap<QString, AlarmFlags> &alarms)
{
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        const AlarmFlags &f = it.value();
        // The alarm messages are fixed texts, never translated.
        const char *message = f.overVoltage       ? "过压"
                              : f.overCurrent     ? "过流"
                              : f.overPower       ? "超过功率报警设定值"
                              : f.overEnergy      ? "超过电能报警设定值"
                              : f.overTemperature ? "超过温度报警设定值"
                              : f.overWorkTime    ? "超过延时设定值"
                                                  : nullptr;
        if (message)
            return QStringLiteral("电能表:%1 %2").arg(it.key(), QString::fromUtf8(message));
    }
    return QString();
}

QString MainWidget::OfflineText(qint64 lastReplyMsecs, const QDateTime &now)
{
    if (lastReplyMsecs <= 0)
        return tr("离线 (尚无读数)");
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(lastReplyMsecs).toLocalTime();
    const bool today = last.date() == now.toLocalTime().date();
    return tr("离线 (最后读数 %1)")
        .arg(last.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void MainWidget::OnTimer()
{
    ApplyPanelFontSize();
    RefreshPanel();
    RefreshTerminalList();
    CheckAlarms();
}

void MainWidget::OnPollingCycleFinished()
{
    RefreshPanel();
    RefreshTerminalList();
}

void MainWidget::ApplyPanelFontSize()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values || values->fontSize == ui->displayParameterListWidget->font().pointSize())
        return;
    QFont font = ui->displayParameterListWidget->font();
    font.setPointSize(values->fontSize);
    ui->displayParameterListWidget->setFont(font);
    ui->displayParameterListWidget->update();
}

void MainWidget::RefreshPanel()
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (port.isEmpty()) {
        ui->meterStateLabel->hide();
        return;
    }

    PanelValues v;
    v.voltage = Latest(port + QStringLiteral("_V"));
    v.current = Latest(port + QStringLiteral("_I"));
    v.power = Latest(port + QStringLiteral("_P"));
    v.energy = Latest(port + QStringLiteral("_E"));
    MeterStatus status;
    const bool offline = IsOffline(port, status);
    v.workTime = status.workTime;
    v.powerFactor = status.powerFactor;
    v.frequency = status.frequency;
    v.temperature = status.temperature;
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        v.price = values->price;

    // Offline, the last readings stay, greyed, under the time they were taken.
    const QDateTime now = QDateTime::currentDateTime();
    ui->meterStateLabel->setText(offline ? OfflineText(status.lastReplyMsecs, now) : QString());
    ui->meterStateLabel->setVisible(offline);
    const QStringList texts = PanelTexts(v);
    QListWidget *panel = ui->displayParameterListWidget;
    if (panel->count() != kPanelItemCount || m_panelColours.size() != kPanelItemCount)
        return;
    for (int i = 0; i < kPanelItemCount; ++i) {
        panel->item(i)->setText(texts.at(i));
        panel->item(i)->setForeground(offline ? QBrush(kStaleColour) : m_panelColours.at(i));
    }
}

void MainWidget::RefreshTerminalList()
{
    QListWidget *list = ui->terminalListWidget;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        const QString port = item->data(kPortRole).toString();
        if (port.isEmpty())
            continue;
        const QString alias = item->data(kAliasRole).toString();
        MeterStatus status;
        const bool offline = IsOffline(port, status);
        item->setText(offline ? tr("%1 (离线)").arg(alias) : alias);
        item->setToolTip(offline ? OfflineText(status.lastReplyMsecs, QDateTime::currentDateTime()) : QString());
        // No foreground of its own when online: the list's style colours it.
        item->setData(Qt::ForegroundRole, offline ? QVariant(QBrush(kStaleColour)) : QVariant());
    }
}

void MainWidget::CheckAlarms()
{
    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    // While the pop-up is open it keeps what it shows; the user closes it.
    if (m_warningDialog->isVisible())
        return;
    const QString text = AlarmText(alarms);
    if (text.isEmpty())
        return;
    m_warningDialog->SetWarningText(text);
    m_warningDialog->show();
}

void MainWidget::ReloadViews()
{
    m_voltageView->Reload();
    m_currentView->Reload();
    m_powerView->Reload();
    m_energyChart->Reload();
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
    dialog.exec();
}

void MainWidget::OnPressOnAboutButton()
{
    AboutDialog dialog;
    dialog.exec();
}

void MainWidget::OnClickAtShowEnergyTableButton(bool)
{
    auto *table = new EnergyTableWidget();
    table->SetPortName(SerialPortMgr::GetInstance()->GetCurrentPort());
    table->show();
}

bool MainWidget::ConfirmClear(const QString &question)
{
    QMessageBox box(QMessageBox::Question, tr("提示"), question, QMessageBox::NoButton, this);
    QPushButton *yes = box.addButton(tr("是"), QMessageBox::AcceptRole);
    box.addButton(tr("否"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
}

void MainWidget::SetClearing(bool clearing)
{
    if (clearing == m_clearing)
        return;
    m_clearing = clearing;
    for (QPushButton *button : {ui->clearEnergyButton, ui->clearElectricityBillButton, ui->clearTimingButton})
        button->setEnabled(!clearing);
    if (clearing)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWidget::SubmitClear(const Request &request, std::function<void(ExchangeResult)> done)
{
    SetClearing(true);
    const bool queued =
        SerialPortMgr::GetInstance()->SubmitRequest(request, this, [this, done](ExchangeResult result) {
            // Buttons and cursor back before the result box shows.
            SetClearing(false);
            done(std::move(result));
        });
    if (!queued) {
        SetClearing(false);
        done(ExchangeResult());
    }
}

void MainWidget::ClearEnergy(const QString &word)
{
    if (!ConfirmClear(tr("是否清除%1数据?").arg(word)))
        return;
    // The meter asked, whichever is current when it answers.
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    SubmitClear(ClearEnergyRequest(), [this, port, word](ExchangeResult result) {
        const std::unique_ptr<ClearEnergyResponse> response = TakeResponse<ClearEnergyResponse>(result);
        if (response && response->IsSuccess()) {
            // The next reading counts from the cleared register: its day needs a new baseline.
            RemoveDayBaselines(port);
            QMessageBox::information(this, tr("提示"), tr("清除成功"));
        } else {
            QMessageBox::information(this, tr("提示"), tr("清除%1失败").arg(word));
        }
    });
}

// Clearing the energy clears the cost too: the cost is price x energy.
void MainWidget::OnClickOnClearElectricityBillButton(bool)
{
    ClearEnergy(tr("电费"));
}

void MainWidget::OnClickOnClearEnergyButton(bool)
{
    ClearEnergy(tr("电能"));
}

void MainWidget::OnClickOnClearTimingButton(bool)
{
    if (!ConfirmClear(tr("是否清除延时数据?")))
        return;
    SubmitClear(ClearWorkTimeRequest(), [this](ExchangeResult result) {
        const std::unique_ptr<ClearWorkTimeResponse> response = TakeResponse<ClearWorkTimeResponse>(result);
        if (response && response->IsSuccess())
            QMessageBox::information(this, tr("提示"), tr("清除延时成功"));
        else
            QMessageBox::information(this, tr("提示"), tr("清除延时失败"));
    });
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
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    const QString current = ports->GetCurrentPort();
    QListWidget *list = ui->terminalListWidget;
    list->clear();
    const QMap<QString, QString> meters = ports->GetMeterAliases();
    for (auto it = meters.cbegin(); it != meters.cend(); ++it) {
        const QString alias = it.value();
        auto *item = new QListWidgetItem(alias, list);
        item->setData(kAliasRole, alias);
        item->setData(kPortRole, it.key());
        if (it.key() == current)
            list->setCurrentItem(item);
    }
    RefreshTerminalList();
    ReloadViews();
    RefreshPanel();
}

void MainWidget::OnItemClickedAtSPListWidget(QListWidgetItem *item)
{
    if (!item)
        return;
    // The text may carry the offline mark; the alias is in the item's data.
    const QVariant alias = item->data(kAliasRole);
    SerialPortMgr::GetInstance()->SetCurrentPortByAlias(alias.isValid() ? alias.toString() : item->text());
    ReloadViews();
    RefreshPanel();
}

// The language texts are fixed: they must be readable whichever catalogue is installed.
void MainWidget::SaveLanguage(int isEnglish, const QString &title, const QString &text)
{
    if (ConfigValues *values = ConfigMgr::GetInstance()->GetValues()) {
        values->isEnglish = isEnglish;
        ConfigMgr::GetInstance()->SaveAll();
    }
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

void MainWidget::OnClickAtEnglishRadioButton(bool)
{
    SaveLanguage(1, QStringLiteral("Prompt"), QStringLiteral("Please restart this software."));
}

void MainWidget::OnClickAtChineseRadioButton(bool)
{
    SaveLanguage(0, QStringLiteral("提示"), QStringLiteral("请重新启动软件"));
}

void MainWidget::closeEvent(QCloseEvent *event)
{
    event->accept();
    QCoreApplication::exit(0);
}
