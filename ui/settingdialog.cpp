#include "ui/settingdialog.h"
#include "ui_settingdialog.h"

#include "base/configmgr.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr int kReadDelayMs = 200;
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
    // What is still in flight ends without this dialog.
    if (m_busy > 0)
        QApplication::restoreOverrideCursor();
    delete ui;
}

void SettingDialog::SetBusy(bool busy)
{
    const int before = m_busy;
    m_busy = std::max(0, m_busy + (busy ? 1 : -1));
    ui->saveButton->setEnabled(m_busy == 0);
    if (before == 0 && m_busy > 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (before > 0 && m_busy == 0)
        QApplication::restoreOverrideCursor();
}

void SettingDialog::OnClickAtCancelButton(bool)
{
    close();
}

void SettingDialog::OnTimer()
{
    SetBusy(true);
    const bool queued = SerialPortMgr::GetInstance()->SubmitRequest(
        QueryWarningThresholdRequest(), this, [this](ExchangeResult result) {
            SetBusy(false);
            ShowThresholds(TakeResponse<QueryWarningThresholdResponse>(result).get());
        });
    if (!queued) {
        SetBusy(false);
        ShowThresholds(nullptr);
    }
}

void SettingDialog::ShowThresholds(const QueryWarningThresholdResponse *thresholds)
{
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
    if (!values || m_busy > 0)
        return;
    // The price is taken at once and stays in memory even when a step fails.
    values->price = ui->pricelineEdit->text().toDouble();
    SetBusy(true);
    RunSave(0);
}

bool SettingDialog::SaveStep(int step, PendingWrite &write)
{
    switch (step) {
    case 0: return SaveVoltage(write);
    case 1: return SaveCurrent(write);
    case 2: return SavePower(write);
    case 3: return SaveEnergy(write);
    case 4: return SaveTemperature(write);
    default: return SaveWorkTime(write);
    }
}

void SettingDialog::RunSave(int step)
{
    constexpr int kSteps = 6; // voltage, current, power, energy, temperature, working time
    for (; step < kSteps; ++step) {
        PendingWrite write;
        if (!SaveStep(step, write)) {
            FailSave(step);
            return;
        }
        if (!write.request)
            continue;
        const std::function<void()> commit = std::move(write.commit);
        const bool queued = SerialPortMgr::GetInstance()->SubmitRequest(
            *write.request, this, [this, step, commit](ExchangeResult result) {
                if (!result.Answered()) {
                    FailSave(step);
                    return;
                }
                commit();
                RunSave(step + 1);
            });
        if (!queued)
            FailSave(step);
        return;
    }
    SetBusy(false);
    ConfigMgr::GetInstance()->SaveAll();
    close();
}

// The temperature and working-time steps fail silently.
void SettingDialog::FailSave(int step)
{
    SetBusy(false);
    const QString texts[] = {tr("设置电压报警值失败"), tr("设置电流报警值失败"), tr("设置功率报警值失败"),
                             tr("设置电能报警值失败")};
    if (step >= 0 && step < static_cast<int>(std::size(texts)))
        ShowWarning(texts[step]);
}

bool SettingDialog::SaveVoltage(PendingWrite &write)
{
    bool parsed = false;
    const int volts = ui->VWarningValueLineEdit->text().toInt(&parsed, 10);
    if (!parsed)
        return false;
    if (volts == m_lastVoltage)
        return true;
    if (volts < 0 || volts > kMaxVoltage)
        return false;
    auto request = std::make_unique<WriteVoltageWarningThresholdRequest>();
    request->SetValue(volts);
    write.request = std::move(request);
    write.commit = [this, volts] { m_lastVoltage = volts; };
    return true;
}

template <typename WriteRequest>
bool SettingDialog::SaveScaledThreshold(QLineEdit *edit, double &last, double scale, PendingWrite &write)
{
    bool parsed = false;
    const double value = edit->text().toDouble(&parsed);
    if (!parsed)
        return false;
    if (std::abs(last - value) < kRealEpsilon)
        return true;
    if (value < 0 || !FitsScaledRegister(value, scale))
        return false;
    auto request = std::make_unique<WriteRequest>();
    request->SetValue(value);
    write.request = std::move(request);
    // last is a member of this dialog, which outlives the write's callback.
    write.commit = [&last, value] { last = value; };
    return true;
}

bool SettingDialog::SaveCurrent(PendingWrite &write)
{
    return SaveScaledThreshold<WriteCurrentWarningThresholdRequest>(ui->IWarningValueLineEdit, m_lastCurrent, 1000,
                                                                    write);
}

bool SettingDialog::SavePower(PendingWrite &write)
{
    return SaveScaledThreshold<WritePowerWarningThresholdRequest>(ui->WWarningValueLineEdit, m_lastPower, 10, write);
}

bool SettingDialog::SaveEnergy(PendingWrite &write)
{
    return SaveScaledThreshold<WriteEnergyWarningThresholdRequest>(ui->KWHWarningValueLineEdit, m_lastEnergy, 1000,
                                                                   write);
}

bool SettingDialog::SaveTemperature(PendingWrite &write)
{
    bool parsed = false;
    const int degrees = ui->temperatureWarningValueLineEdit->text().toInt(&parsed, 10);
    if (!parsed)
        return false;
    if (degrees == m_lastTemperature)
        return true;
    if (degrees < kMinTemperature || degrees > kMaxTemperature)
        return false;
    auto request = std::make_unique<WriteTemperatureWarningThresholdRequest>();
    request->SetValue(degrees);
    write.request = std::move(request);
    write.commit = [this, degrees] { m_lastTemperature = degrees; };
    return true;
}

bool SettingDialog::SaveWorkTime(PendingWrite &write)
{
    bool parsed = false;
    const double hours = ui->delayTimeWarningValueLineEdit->text().toDouble(&parsed);
    if (!parsed)
        return false;
    if (std::abs(hours - m_lastWorkTime) < kWorkTimeEpsilon)
        return true;
    if (hours < 0 || !FitsWorkTimeRegister(hours))
        return false;
    auto request = std::make_unique<WriteWorkTimeThresholdRequest>();
    // 0 hours can't be encoded: SetValue refuses it.
    if (!request->SetValue(hours))
        return false;
    write.request = std::move(request);
    write.commit = [this, hours] { m_lastWorkTime = hours; };
    return true;
}

void SettingDialog::ShowWarning(const QString &text)
{
    QMessageBox::warning(nullptr, tr("警告"), text, QMessageBox::Ok);
}
