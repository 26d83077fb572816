#include "ui/mainwidget.h"
#include "ui_mainwidget.h"

#include "base/configmgr.h"
#include "data/realtimedatamgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "data/dayenergy.h"
#include "serial/serialportmgr.h"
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

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kFirstRefreshDelayMs = 10;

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

// The reply to one request on the current port, or null when none came back
// or it is of another class than expected.
template <typename Expected>
std::unique_ptr<Expected> Exchange(Request &&request)
{
    Response *response = nullptr;
    SerialPortMgr::GetInstance()->SendRequest(&request, &response, MainWidget::kExchangeTimeoutMs);
    std::unique_ptr<Response> owned(response);
    if (!dynamic_cast<Expected *>(response))
        return nullptr;
    owned.release();
    return std::unique_ptr<Expected>(static_cast<Expected *>(response));
}

template <typename Expected, typename Value>
Value QueryValue(Request &&request)
{
    const std::unique_ptr<Expected> response = Exchange<Expected>(std::move(request));
    return response ? response->GetValue() : Value();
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
    connect(ui->terminalListWidget, &QListWidget::itemClicked, this, &MainWidget::OnItemClickedAtSPListWidget);
    connect(ui->englishRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtEnglishRadioButton);
    connect(ui->chineseRadioButton, &QRadioButton::clicked, this, &MainWidget::OnClickAtChineseRadioButton);
    connect(ui->showEnergyTableButton, &QPushButton::clicked, this, &MainWidget::OnClickAtShowEnergyTableButton);

    m_voltageView = PlaceView<VoltageCurveWidget>(ui->voltagePlaceHolderLabel);
    m_currentView = PlaceView<CurrentCurveWidget>(ui->currentPlaceHolderLabel);
    m_powerView = PlaceView<PowerCurveWidget>(ui->powerPlaceHolderLabel);
    m_energyChart = PlaceView<EnergyColumnChart>(ui->energyPlaceHolderLabel);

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
    delete ui;
    delete m_warningDialog;
}

QStringList MainWidget::PanelTexts(const PanelValues &v)
{
    const auto live = [](const char *source) { return QCoreApplication::translate("QObject", source); };
    return {
        live("电压:%1V ").arg(QString::number(v.voltage, 'g', 6)),
        live("电流:%1A").arg(QString::number(v.current, 'g', 6)),
        live("电能:%1kW.h").arg(QString::number(v.energy / 1000, 'f', 3)),
        live("功率:%1W").arg(QString::number(v.power, 'g', 6)),
        live("功率因数:%1PF").arg(QString::number(v.powerFactor, 'f', 2)),
        live("温度:%1度").arg(static_cast<long long>(v.temperature)),
        live("计时:%1:%2分钟").arg(v.workTime / 60).arg(v.workTime % 60, 2, 10, QLatin1Char('0')),
        live("单价:%1元").arg(QString::number(v.price, 'f', 2)),
        live("电费:%1元").arg(QString::number(v.price * v.energy / 1000, 'f', 2)),
        live("频率:%1HZ").arg(QString::number(v.frequency, 'f', 1)),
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

void MainWidget::OnTimer()
{
    ApplyPanelFontSize();
    RefreshPanel();
    CheckAlarms();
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
    if (port.isEmpty())
        return;

    PanelValues v;
    qint64 msecs = 0;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->GetLatest(port + QStringLiteral("_V"), v.voltage, msecs);
    store->GetLatest(port + QStringLiteral("_I"), v.current, msecs);
    store->GetLatest(port + QStringLiteral("_P"), v.power, msecs);
    store->GetLatest(port + QStringLiteral("_E"), v.energy, msecs);

    v.workTime = QueryValue<QueryWorkTimeResponse, qint32>(QueryWorkTimeRequest());
    v.powerFactor = QueryValue<QueryPowerFactorResponse, double>(QueryPowerFactorRequest());
    v.frequency = QueryValue<QueryFrequencyResponse, double>(QueryFrequencyRequest());
    v.temperature = QueryValue<QueryTemperamentResponse, double>(QueryTemperamentRequest());

    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        v.price = values->price;

    const QStringList texts = PanelTexts(v);
    QListWidget *panel = ui->displayParameterListWidget;
    if (panel->count() != kPanelItemCount)
        return;
    for (int i = 0; i < kPanelItemCount; ++i)
        panel->item(i)->setText(texts.at(i));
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

void MainWidget::ClearEnergy(const QString &word)
{
    if (!ConfirmClear(tr("是否清除%1数据?").arg(word)))
        return;
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    const std::unique_ptr<ClearEnergyResponse> response = Exchange<ClearEnergyResponse>(ClearEnergyRequest());
    if (response && response->IsSuccess()) {
        // The next reading counts from the cleared register: its day needs a new baseline.
        RemoveDayBaselines(port);
        QMessageBox::information(this, tr("提示"), tr("清除成功"));
    } else {
        QMessageBox::information(this, tr("提示"), tr("清除%1失败").arg(word));
    }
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
    const std::unique_ptr<ClearWorkTimeResponse> response = Exchange<ClearWorkTimeResponse>(ClearWorkTimeRequest());
    if (response && response->IsSuccess())
        QMessageBox::information(this, tr("提示"), tr("清除延时成功"));
    else
        QMessageBox::information(this, tr("提示"), tr("清除延时失败"));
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
    const QStringList aliases = ports->GetAliasList();
    QListWidget *list = ui->terminalListWidget;
    list->clear();
    list->addItems(aliases);
    const QString currentAlias = ports->GetCurrentAlias();
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text() == currentAlias)
            list->setCurrentRow(row);
    }
    ReloadViews();
}

void MainWidget::OnItemClickedAtSPListWidget(QListWidgetItem *item)
{
    if (!item)
        return;
    SerialPortMgr::GetInstance()->SetCurrentPortByAlias(item->text());
    ReloadViews();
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
