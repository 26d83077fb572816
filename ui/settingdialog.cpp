#include "ui/settingdialog.h"

#include "ui/alarmwatch.h"
#include "ui_settingdialog.h"

#include "base/configmgr.h"
#include "data/tariff.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "ui/meterlabel.h"
#include "ui/numberfield.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr int kReadDelayMs = 200;

// Each threshold as far as its register carries it and the panel can show the
// reading it is compared with, in the unit the field shows.
// Tenths of a volt in 16 bits, read and written as such.
constexpr NumberRange kVoltageRange{0, 6553.5, 1};
// Milliamperes, tenths of a watt and watt-hours in signed 32-bit pairs.
constexpr NumberRange kCurrentRange{0, 2147483.647, 3};
constexpr NumberRange kPowerRange{0, 214748364.7, 1};
constexpr NumberRange kEnergyRange{0, 2147483.647, 3};
// Whole degrees in 16 bits, read back unsigned as the temperature itself is.
constexpr NumberRange kTemperatureRange{0, 65535, 0};
// Minutes, shown as h:mm: at least the one the register can hold, at most the
// 65535 of the working-time counter the panel shows.
constexpr int kWorkTimeLeast = 1;
constexpr int kWorkTimeMost = 65535;
constexpr NumberRange kPriceRange{0, kMaxPrice, 2};

constexpr int kVoltageStep = 0;
constexpr int kWorkTimeStep = 5;

// Counts per shown unit, by step: volts, amperes, watts, kWh, degrees.
constexpr std::array<int, 5> kScales{10, 1000, 10, 1000, 1};

// The count with `decimals` digits after the point, from the integer itself
// so that no rounding of a double shows.
QString CountText(qint64 count, int decimals)
{
    if (decimals == 0)
        return QString::number(count);
    qint64 unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    return QStringLiteral("%1.%2").arg(count / unit).arg(count % unit, decimals, 10, QLatin1Char('0'));
}

QString WorkTimeText(qint64 minutes)
{
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// "h:mm" or whole hours.
std::optional<qint64> WorkTimeMinutes(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,4})(?::([0-5]\\d))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong();
}

} // namespace

SettingDialog::SettingDialog(QWidget *parent) : QDialog(parent), ui(new Ui::SettingDialog)
{
    ui->setupUi(this);
    // The meter whose thresholds these are, which Save writes to.
    const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (!meter.isEmpty())
        setWindowTitle(QStringLiteral("%1 - %2").arg(windowTitle(), MeterLabel(meter)));
    connect(ui->cancelButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtCancelButton);
    connect(ui->saveButton, &QPushButton::clicked, this, &SettingDialog::OnClickAtSaveButton);
    QTimer::singleShot(kReadDelayMs, this, &SettingDialog::OnTimer);
    setAttribute(Qt::WA_DeleteOnClose);
    for (const Field &field : Fields())
        if (field.step != kWorkTimeStep)
            RestrictToRange(field.edit, field.range);
    ui->delayTimeWarningValueLineEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{1,4}(:[0-5]\\d)?")), ui->delayTimeWarningValueLineEdit));
    NoteRefusedKeys(ui->delayTimeWarningValueLineEdit, WorkTimeText(kWorkTimeLeast), WorkTimeText(kWorkTimeMost));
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
             {ui->delayTimeWarningValueLineEdit, ui->label_3, NumberRange{kWorkTimeLeast, kWorkTimeMost, 0},
              kWorkTimeStep},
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
        FieldState state = CheckNumberField(field.edit);
        PendingWrite write;
        if (state == FieldState::Acceptable && field.step >= 0 && !SaveStep(field.step, write))
            state = FieldState::Invalid;
        if (state == FieldState::Acceptable)
            continue;
        const QString name = field.label->text();
        const bool minutes = field.step == kWorkTimeStep;
        const QString from = minutes ? WorkTimeText(kWorkTimeLeast) : BoundText(field.range.bottom, field.range);
        const QString to = minutes ? WorkTimeText(kWorkTimeMost) : BoundText(field.range.top, field.range);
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
    const QString meter = SerialPortMgr::GetInstance()->GetCurrentPort();
    const bool queued = SerialPortMgr::GetInstance()->SubmitRequest(
        QueryWarningThresholdRequest(), this, [this, meter](ExchangeResult result) {
            SetBusy(false);
            const std::unique_ptr<QueryWarningThresholdResponse> thresholds =
                TakeResponse<QueryWarningThresholdResponse>(result);
            if (thresholds)
                KeepThresholds(meter, *thresholds);
            ShowThresholds(thresholds.get());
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

    // The reply's values are exact multiples of their register's step.
    m_lastCounts = {std::llround(thresholds->GetVoltage() * kScales[0]),
                    std::llround(thresholds->GetCurrent() * kScales[1]),
                    std::llround(thresholds->GetPower() * kScales[2]),
                    std::llround(thresholds->GetEnergy() * kScales[3]),
                    thresholds->GetTemperature(),
                    thresholds->GetWorkTimeMinutes()};
    // Each with its register's decimals, which also says what it takes.
    ui->VWarningValueLineEdit->setText(CountText(m_lastCounts[kVoltageStep], kVoltageRange.decimals));
    ui->IWarningValueLineEdit->setText(CountText(m_lastCounts[1], 3));
    ui->WWarningValueLineEdit->setText(CountText(m_lastCounts[2], 1));
    ui->KWHWarningValueLineEdit->setText(CountText(m_lastCounts[3], 3));
    ui->temperatureWarningValueLineEdit->setText(CountText(m_lastCounts[4], 0));
    ui->delayTimeWarningValueLineEdit->setText(WorkTimeText(m_lastCounts[kWorkTimeStep]));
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

std::optional<qint64> SettingDialog::FieldCount(int step) const
{
    const std::array<const QLineEdit *, 6> edits{ui->VWarningValueLineEdit,   ui->IWarningValueLineEdit,
                                                 ui->WWarningValueLineEdit,   ui->KWHWarningValueLineEdit,
                                                 ui->temperatureWarningValueLineEdit,
                                                 ui->delayTimeWarningValueLineEdit};
    const QString text = edits.at(static_cast<std::size_t>(step))->text();
    if (step == kWorkTimeStep)
        return WorkTimeMinutes(text);
    bool parsed = false;
    const double value = text.toDouble(&parsed);
    // Beyond every register's range: such a count can only be refused.
    if (!parsed || !(std::abs(value) < 1e12))
        return std::nullopt;
    return std::llround(value * kScales.at(static_cast<std::size_t>(step)));
}

std::unique_ptr<Request> SettingDialog::WriteOf(int step, qint64 count)
{
    // The real-valued writes cut value x scale toward zero: half a count above
    // gives exactly the count.
    const auto real = [count](int scale) { return (static_cast<double>(count) + 0.5) / scale; };
    const auto within = [count](qint64 most) { return count >= 0 && count <= most; };
    constexpr qint64 k32 = std::numeric_limits<std::int32_t>::max();
    switch (step) {
    case 0: {
        if (!within(std::numeric_limits<std::uint16_t>::max()))
            return nullptr;
        auto request = std::make_unique<WriteVoltageWarningThresholdRequest>();
        request->SetTenths(static_cast<std::uint16_t>(count));
        return request;
    }
    case 1: {
        if (!within(k32))
            return nullptr;
        auto request = std::make_unique<WriteCurrentWarningThresholdRequest>();
        request->SetValue(real(kScales[1]));
        return request;
    }
    case 2: {
        if (!within(k32))
            return nullptr;
        auto request = std::make_unique<WritePowerWarningThresholdRequest>();
        request->SetValue(real(kScales[2]));
        return request;
    }
    case 3: {
        if (!within(k32))
            return nullptr;
        auto request = std::make_unique<WriteEnergyWarningThresholdRequest>();
        request->SetValue(real(kScales[3]));
        return request;
    }
    case 4: {
        if (!within(static_cast<qint64>(kTemperatureRange.top)))
            return nullptr;
        auto request = std::make_unique<WriteTemperatureWarningThresholdRequest>();
        request->SetValue(static_cast<int>(count));
        return request;
    }
    default: {
        if (count < kWorkTimeLeast || count > kWorkTimeMost)
            return nullptr;
        // Whole hours, then the minutes cut from the fraction: half a minute above.
        auto request = std::make_unique<WriteWorkTimeThresholdRequest>();
        if (!request->SetValue(static_cast<double>(count / 60) + (static_cast<double>(count % 60) + 0.5) / 60))
            return nullptr;
        return request;
    }
    }
}

bool SettingDialog::SaveStep(int step, PendingWrite &write)
{
    const std::optional<qint64> count = FieldCount(step);
    if (!count)
        return false;
    const std::size_t at = static_cast<std::size_t>(step);
    if (*count == m_lastCounts.at(at))
        return true;
    write.request = WriteOf(step, *count);
    if (!write.request)
        return false;
    write.commit = [this, at, value = *count] { m_lastCounts.at(at) = value; };
    return true;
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

void SettingDialog::ShowWarning(const QString &text)
{
    QMessageBox::warning(nullptr, tr("警告"), text, QMessageBox::Ok);
}
