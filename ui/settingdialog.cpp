#include "ui/settingdialog.h"
#include "ui_settingdialog.h"

#include "base/configmgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"

#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr int kReadDelayMs = 200;
constexpr int kReadTimeoutMs = 5000;
constexpr int kVoltageWriteTimeoutMs = 2000;
constexpr int kWriteTimeoutMs = 1000;
constexpr double kRealEpsilon = 0.000001;
constexpr double kWorkTimeEpsilon = 0.0000001;
// The voltage register holds tenths of a volt in 16 bits.
constexpr int kMaxVoltage = 6553;
// The temperature register is 16 bits wide; negative degrees are sent as
// their two's complement.
constexpr int kMinTemperature = -32768;
constexpr int kMaxTemperature = 65535;
constexpr double kMaxRegister32 = std::numeric_limits<qint32>::max();

// Whether value x scale, cut toward zero, fits the signed 32-bit register
// pair (false for NaN and infinities too).
bool FitsScaledRegister(double value, double scale)
{
    return std::trunc(value * scale) <= kMaxRegister32;
}

// The working-time register holds hours x 100 + minutes, as the request
// splits the hours.
bool FitsWorkTimeRegister(double hours)
{
    const double wholeHours = std::trunc(hours);
    const double minutes = std::trunc((hours - wholeHours) * 60);
    return wholeHours * 100 + minutes <= kMaxRegister32;
}

// One threshold write on the current port; true when the meter answered.
bool SendWrite(Request &request, int timeoutMs)
{
    Response *response = nullptr;
    const bool answered = SerialPortMgr::GetInstance()->SendRequest(&request, &response, timeoutMs);
    delete response;
    return answered;
}

} // namespace

SettingDialog::SettingDialog(QWidget *parent) : QDialog(parent), ui(new Ui::SettingDialog)
{
    ui->setupUi(this);
    connect(ui->cancelButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtCancelButton);
    connect(ui->saveButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtSaveButton);
    QTimer::singleShot(kReadDelayMs, this, &SettingDialog::OnTimer);
    setAttribute(Qt::WA_DeleteOnClose);
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        ui->pricelineEdit->setText(QString::number(values->price, 'f', 2));
}

SettingDialog::~SettingDialog()
{
    delete ui;
}

void SettingDialog::OnClickAtCancelButton(bool)
{
    close();
}

void SettingDialog::OnTimer()
{
    QueryWarningThresholdRequest request;
    Response *response = nullptr;
    SerialPortMgr::GetInstance()->SendRequest(&request, &response, kReadTimeoutMs);
    const std::unique_ptr<Response> owned(response);
    const auto *thresholds = dynamic_cast<const QueryWarningThresholdResponse *>(response);
    if (!thresholds) {
        ShowWarning(tr("查询报警阀值参数出错"));
        return;
    }

    const int minutes = thresholds->GetWorkTimeMinutes();
    m_lastVoltage = static_cast<int>(thresholds->GetVoltage());
    m_lastTemperature = thresholds->GetTemperature();
    m_lastCurrent = thresholds->GetCurrent();
    m_lastPower = thresholds->GetPower();
    m_lastEnergy = thresholds->GetEnergy();
    m_lastWorkTime = minutes / 60 + (minutes % 60) / 60.0;

    ui->VWarningValueLineEdit->setText(QString::number(m_lastVoltage));
    ui->IWarningValueLineEdit->setText(QString::number(m_lastCurrent, 'f', 3));
    ui->WWarningValueLineEdit->setText(QString::number(m_lastPower, 'f', 1));
    ui->KWHWarningValueLineEdit->setText(QString::number(m_lastEnergy, 'f', 3));
    ui->delayTimeWarningValueLineEdit->setText(QString::number(m_lastWorkTime, 'f', 2));
    ui->temperatureWarningValueLineEdit->setText(QString::number(m_lastTemperature));
}

void SettingDialog::OnClickAtSaveButton(bool)
{
    ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values)
        return;
    // The price is taken at once and stays in memory even when a step fails.
    values->price = ui->pricelineEdit->text().toDouble();

    if (!SaveVoltage() || !SaveCurrent() || !SavePower() || !SaveEnergy() || !SaveTemperature() ||
        !SaveWorkTime())
        return;
    ConfigMgr::GetInstance()->SaveAll();
    close();
}

bool SettingDialog::SaveVoltage()
{
    bool parsed = false;
    const int volts = ui->VWarningValueLineEdit->text().toInt(&parsed, 10);
    bool saved = parsed;
    if (parsed && volts != m_lastVoltage) {
        WriteVoltageWarningThresholdRequest request;
        request.SetValue(volts);
        saved = volts >= 0 && volts <= kMaxVoltage && SendWrite(request, kVoltageWriteTimeoutMs);
        if (saved)
            m_lastVoltage = volts;
    }
    if (!saved)
        ShowWarning(tr("设置电压报警值失败"));
    return saved;
}

template <typename WriteRequest>
bool SettingDialog::SaveScaledThreshold(QLineEdit *edit, double &last, double scale)
{
    bool parsed = false;
    const double value = edit->text().toDouble(&parsed);
    if (!parsed)
        return false;
    if (std::abs(last - value) < kRealEpsilon)
        return true;
    if (value < 0 || !FitsScaledRegister(value, scale))
        return false;
    WriteRequest request;
    request.SetValue(value);
    if (!SendWrite(request, kWriteTimeoutMs))
        return false;
    last = value;
    return true;
}

bool SettingDialog::SaveCurrent()
{
    if (SaveScaledThreshold<WriteCurrentWarningThresholdRequest>(ui->IWarningValueLineEdit, m_lastCurrent, 1000))
        return true;
    ShowWarning(tr("设置电流报警值失败"));
    return false;
}

bool SettingDialog::SavePower()
{
    if (SaveScaledThreshold<WritePowerWarningThresholdRequest>(ui->WWarningValueLineEdit, m_lastPower, 10))
        return true;
    ShowWarning(tr("设置功率报警值失败"));
    return false;
}

bool SettingDialog::SaveEnergy()
{
    if (SaveScaledThreshold<WriteEnergyWarningThresholdRequest>(ui->KWHWarningValueLineEdit, m_lastEnergy, 1000))
        return true;
    ShowWarning(tr("设置电能报警值失败"));
    return false;
}

// Fails silently, like the working-time step.
bool SettingDialog::SaveTemperature()
{
    bool parsed = false;
    const int degrees = ui->temperatureWarningValueLineEdit->text().toInt(&parsed, 10);
    if (!parsed)
        return false;
    if (degrees == m_lastTemperature)
        return true;
    if (degrees < kMinTemperature || degrees > kMaxTemperature)
        return false;
    WriteTemperatureWarningThresholdRequest request;
    request.SetValue(degrees);
    if (!SendWrite(request, kWriteTimeoutMs))
        return false;
    m_lastTemperature = degrees;
    return true;
}

bool SettingDialog::SaveWorkTime()
{
    bool parsed = false;
    const double hours = ui->delayTimeWarningValueLineEdit->text().toDouble(&parsed);
    if (!parsed)
        return false;
    if (std::abs(hours - m_lastWorkTime) < kWorkTimeEpsilon)
        return true;
    if (hours < 0 || !FitsWorkTimeRegister(hours))
        return false;
    WriteWorkTimeThresholdRequest request;
    // 0 hours can't be encoded: SetValue refuses it.
    if (!request.SetValue(hours) || !SendWrite(request, kWriteTimeoutMs))
        return false;
    m_lastWorkTime = hours;
    return true;
}

void SettingDialog::ShowWarning(const QString &text)
{
    QMessageBox::warning(nullptr, tr("警告"), text, QMessageBox::Ok);
}
