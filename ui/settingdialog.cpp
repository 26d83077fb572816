#include "ui/settingdialog.h"
#include "ui_settingdialog.h"

#include "base/configmgr.h"
#include "data/tariff.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "ui/numberfield.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int kReadDelayMs = 200;
constexpr double kRealEpsilon = 0.000001;
constexpr double kWorkTimeEpsilon = 0.0000001;

// Each threshold as far as its register carries it (value x scale, cut toward
// zero, in the register's width) and the panel can show the reading it is
// compared with.
// Tenths of a volt in 16 bits.
constexpr NumberRange kVoltageRange{0, 6553, 0};
// Milliamperes, tenths of a watt and watt-hours in signed 32-bit pairs.
constexpr NumberRange kCurrentRange{0, 2147483.647, 3};
constexpr NumberRange kPowerRange{0, 214748364.7, 1};
constexpr NumberRange kEnergyRange{0, 2147483.647, 3};
// Whole degrees in 16 bits, read back unsigned as the temperature itself is.
constexpr NumberRange kTemperatureRange{0, 65535, 0};
// Hours: at least the one minute the register can hold, at most the 65535
// minutes of the working-time counter the panel shows.
constexpr NumberRange kWorkTimeRange{0.02, 1092.25, 2};
constexpr NumberRange kPriceRange{0, kMaxPrice, 2};

// False for NaN too.
bool InRange(double value, const NumberRange &range)
{
    return value >= range.bottom && value <= range.top;
}

} // namespace

SettingDialog::SettingDialog(QWidget *parent) : QDialog(parent), ui(new Ui::SettingDialog)
{
    ui->setupUi(this);
    connect(ui->cancelButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtCancelButton);
    connect(ui->saveButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtSaveButton);
    QTimer::singleShot(kReadDelayMs, this, &SettingDialog::OnTimer);
    setAttribute(Qt::WA_DeleteOnClose);
    for (const Field &field : Fields())
        RestrictToRange(field.edit, field.range);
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

std::array<SettingDialog::Field, 7> SettingDialog::Fields() const
{
    // In the form's order, top to bottom, which is the order they are checked in.
    return {{{ui->VWarningValueLineEdit, ui->label, kVoltageRange, 0},
             {ui->IWarningValueLineEdit, ui->label_2, kCurrentRange, 1},
             {ui->WWarningValueLineEdit, ui->label_11, kPowerRange, 2},
             {ui->KWHWarningValueLineEdit, ui->label_13, kEnergyRange, 3},
             {ui->delayTimeWarningValueLineEdit, ui->label_3, kWorkTimeRange, 5},
             {ui->temperatureWarningValueLineEdit, ui->label_4, kTemperatureRange, 4},
             {ui->pricelineEdit, ui->label_5, kPriceRange, -1}}};
}

bool SettingDialog::IsUnchanged(int step)
{
    PendingWrite write;
    return SaveStep(step, write) && !write.request;
}

bool SettingDialog::CheckFields()
{
    for (const Field &field : Fields()) {
        // A value the meter already holds is not sent, whatever it is.
        if (field.step >= 0 && IsUnchanged(field.step))
            continue;
        const FieldState state = CheckNumberField(field.edit);
        if (state == FieldState::Acceptable)
            continue;
        const QString name = field.label->text();
        const QString from = BoundText(field.range.bottom, field.range);
        const QString to = BoundText(field.range.top, field.range);
        ShowWarning(state == FieldState::Empty ? tr("%1为空，请输入%2到%3之间的数值。").arg(name, from, to)
                                               : tr("%1无效，请输入%2到%3之间的数值。").arg(name, from, to));
        field.edit->setFocus();
        field.edit->selectAll();
        return false;
    }
    return true;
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
    if (!values || m_busy > 0 || !CheckFields())
        return;
    // The price is taken at once and stays in memory even when a step fails.
    values->price = ui->pricelineEdit->text().toDouble();
    SetTariffPlans(values->tariffs, values->price);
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
    if (!InRange(volts, kVoltageRange))
        return false;
    auto request = std::make_unique<WriteVoltageWarningThresholdRequest>();
    request->SetValue(volts);
    write.request = std::move(request);
    write.commit = [this, volts] { m_lastVoltage = volts; };
    return true;
}

template <typename WriteRequest>
bool SettingDialog::SaveScaledThreshold(QLineEdit *edit, double &last, const NumberRange &range,
                                        PendingWrite &write)
{
    bool parsed = false;
    const double value = edit->text().toDouble(&parsed);
    if (!parsed)
        return false;
    if (std::abs(last - value) < kRealEpsilon)
        return true;
    if (!InRange(value, range))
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
    return SaveScaledThreshold<WriteCurrentWarningThresholdRequest>(ui->IWarningValueLineEdit, m_lastCurrent,
                                                                    kCurrentRange, write);
}

bool SettingDialog::SavePower(PendingWrite &write)
{
    return SaveScaledThreshold<WritePowerWarningThresholdRequest>(ui->WWarningValueLineEdit, m_lastPower, kPowerRange,
                                                                  write);
}

bool SettingDialog::SaveEnergy(PendingWrite &write)
{
    return SaveScaledThreshold<WriteEnergyWarningThresholdRequest>(ui->KWHWarningValueLineEdit, m_lastEnergy,
                                                                   kEnergyRange, write);
}

bool SettingDialog::SaveTemperature(PendingWrite &write)
{
    bool parsed = false;
    const int degrees = ui->temperatureWarningValueLineEdit->text().toInt(&parsed, 10);
    if (!parsed)
        return false;
    if (degrees == m_lastTemperature)
        return true;
    if (!InRange(degrees, kTemperatureRange))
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
    if (!InRange(hours, kWorkTimeRange))
        return false;
    auto request = std::make_unique<WriteWorkTimeThresholdRequest>();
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
