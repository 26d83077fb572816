#include "ui/tariffdialog.h"

#include "base/configmgr.h"
#include "data/periodenergy.h"
#include "data/tariff.h"
#include "ui/tariffnames.h"

#include <QCheckBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

enum PeriodColumn { kNameColumn, kWorkdayColumn, kWeekendColumn };
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

QString CellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

QString DayKind(bool weekend)
{
    return weekend ? TariffText("周末") : TariffText("工作日");
}

} // namespace

TariffPlan DefaultTariffPlan(double price)
{
    TariffPlan plan;
    TariffPeriod peak{QStringLiteral("峰"), {}, {}};
    TariffPeriod flat{QStringLiteral("平"), {}, {}};
    TariffPeriod valley{QStringLiteral("谷"), {}, {}};
    ParseTariffRanges(QStringLiteral("08:00-11:00 18:00-22:00"), peak.workday);
    ParseTariffRanges(QStringLiteral("11:00-18:00"), flat.workday);
    ParseTariffRanges(QStringLiteral("08:00-22:00"), flat.weekend);
    ParseTariffRanges(QStringLiteral("22:00-08:00"), valley.workday);
    valley.weekend = valley.workday;
    plan.periods = {peak, flat, valley};
    const qint64 units = std::llround(std::max(price, 0.0) * kPriceUnitsPerCurrency);
    const QDate today = QDate::currentDate();
    plan.versions = {{QDate(today.year(), today.month(), 1), {units, units, units}}};
    return plan;
}

TariffDialog::TariffDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(TariffText("电价设置"));
    setObjectName(QStringLiteral("TariffDialog"));
    auto *layout = new QVBoxLayout(this);

    m_enabled = new QCheckBox(TariffText("使用分时电价（不用时按单一电价计费）"), this);
    m_enabled->setObjectName(QStringLiteral("enabledBox"));
    layout->addWidget(m_enabled);

    auto *periodsBox = new QGroupBox(TariffText("时段（每天的每一分钟恰好属于一个时段，如 22:00-08:00 可跨零点）"), this);
    auto *periodsLayout = new QVBoxLayout(periodsBox);
    m_periods = new QTableWidget(0, 3, periodsBox);
    m_periods->setObjectName(QStringLiteral("periodTable"));
    m_periods->setHorizontalHeaderLabels({TariffText("名称"), TariffText("工作日时段"), TariffText("周末时段")});
    m_periods->horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::ResizeToContents);
    m_periods->horizontalHeader()->setStretchLastSection(true);
    m_periods->horizontalHeader()->setSectionResizeMode(kWorkdayColumn, QHeaderView::Stretch);
    m_periods->verticalHeader()->hide();
    periodsLayout->addWidget(m_periods);
    auto *periodButtons = new QHBoxLayout;
    m_addPeriod = new QPushButton(TariffText("添加时段"), periodsBox);
    m_addPeriod->setObjectName(QStringLiteral("addPeriodButton"));
    m_removePeriod = new QPushButton(TariffText("删除时段"), periodsBox);
    m_removePeriod->setObjectName(QStringLiteral("removePeriodButton"));
    periodButtons->addStretch();
    periodButtons->addWidget(m_addPeriod);
    periodButtons->addWidget(m_removePeriod);
    periodsLayout->addLayout(periodButtons);
    layout->addWidget(periodsBox);

    auto *holidays = new QHBoxLayout;
    holidays->addWidget(new QLabel(TariffText("按周末计价的日期："), this));
    m_weekendDates = new QLineEdit(this);
    m_weekendDates->setObjectName(QStringLiteral("weekendDatesEdit"));
    m_weekendDates->setPlaceholderText(TariffText("如 2026-10-01 2026-10-02"));
    holidays->addWidget(m_weekendDates);
    layout->addLayout(holidays);

    auto *versionsBox = new QGroupBox(TariffText("电价（元/千瓦时，最多四位小数；每行自起始日期起有效）"), this);
    auto *versionsLayout = new QVBoxLayout(versionsBox);
    m_versions = new QTableWidget(0, 1, versionsBox);
    m_versions->setObjectName(QStringLiteral("versionTable"));
    m_versions->verticalHeader()->hide();
    m_versions->horizontalHeader()->setStretchLastSection(true);
    versionsLayout->addWidget(m_versions);
    auto *versionButtons = new QHBoxLayout;
    m_addVersion = new QPushButton(TariffText("添加电价"), versionsBox);
    m_addVersion->setObjectName(QStringLiteral("addVersionButton"));
    m_removeVersion = new QPushButton(TariffText("删除电价"), versionsBox);
    m_removeVersion->setObjectName(QStringLiteral("removeVersionButton"));
    versionButtons->addStretch();
    versionButtons->addWidget(m_addVersion);
    versionButtons->addWidget(m_removeVersion);
    versionsLayout->addLayout(versionButtons);
    layout->addWidget(versionsBox);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(TariffText("保存"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    QPushButton *cancel = buttons->addButton(TariffText("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(buttons);

    connect(save, &QPushButton::clicked, this, &TariffDialog::OnSave);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_enabled, &QCheckBox::toggled, this, &TariffDialog::UpdateEnabled);
    connect(m_addPeriod, &QPushButton::clicked, this, [this] {
        AddPeriodRow({TariffText("时段%1").arg(m_periods->rowCount() + 1), {}, {}});
        SyncPriceColumns();
    });
    connect(m_removePeriod, &QPushButton::clicked, this, [this] {
        if (m_periods->rowCount() > 1) {
            const int row = m_periods->currentRow() >= 0 ? m_periods->currentRow() : m_periods->rowCount() - 1;
            m_periods->removeRow(row);
            m_versions->removeColumn(row + 1);
            SyncPriceColumns();
        }
    });
    connect(m_addVersion, &QPushButton::clicked, this, [this] {
        TariffVersion version;
        version.from = QDate::currentDate();
        AddVersionRow(version);
    });
    connect(m_removeVersion, &QPushButton::clicked, this, [this] {
        if (m_versions->rowCount() > 1)
            m_versions->removeRow(m_versions->currentRow() >= 0 ? m_versions->currentRow() : m_versions->rowCount() - 1);
    });
    connect(m_periods, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (item->column() == kNameColumn)
            SyncPriceColumns();
    });

    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    const double price = values ? values->price : 0;
    TariffPlan plan = DefaultTariffPlan(price);
    bool enabled = false;
    if (values) {
        for (const TariffPlan &stored : values->tariffs) {
            if (stored.meter.isEmpty()) {
                plan = stored;
                enabled = true;
            }
        }
    }
    Fill(plan);
    m_enabled->setChecked(enabled);
    UpdateEnabled();
    // Room for every period and a few price rows without scrolling.
    const int rowHeight = m_periods->verticalHeader()->defaultSectionSize();
    m_periods->setMinimumHeight(m_periods->horizontalHeader()->sizeHint().height() + kMaxTariffPeriods * rowHeight + 4);
    m_versions->setMinimumHeight(m_versions->horizontalHeader()->sizeHint().height() + 3 * rowHeight + 4);
    m_versions->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    resize(760, 640);
}

void TariffDialog::Fill(const TariffPlan &plan)
{
    m_periods->setRowCount(0);
    m_versions->setRowCount(0);
    m_versions->setColumnCount(1);
    for (const TariffPeriod &period : plan.periods)
        AddPeriodRow(period);
    SyncPriceColumns();
    for (const TariffVersion &version : plan.versions)
        AddVersionRow(version);
    QStringList dates;
    for (const QDate &date : plan.weekendDates)
        dates << date.toString(kDateFormat);
    m_weekendDates->setText(dates.join(QLatin1Char(' ')));
}

void TariffDialog::AddPeriodRow(const TariffPeriod &period)
{
    const QSignalBlocker blocker(m_periods);
    const int row = m_periods->rowCount();
    m_periods->insertRow(row);
    m_periods->setItem(row, kNameColumn, new QTableWidgetItem(PeriodDisplayName(period.name)));
    m_periods->setItem(row, kWorkdayColumn, new QTableWidgetItem(TariffRangesText(period.workday)));
    m_periods->setItem(row, kWeekendColumn, new QTableWidgetItem(TariffRangesText(period.weekend)));
    m_addPeriod->setEnabled(m_periods->rowCount() < kMaxTariffPeriods);
}

void TariffDialog::AddVersionRow(const TariffVersion &version)
{
    const int row = m_versions->rowCount();
    m_versions->insertRow(row);
    m_versions->setItem(row, 0, new QTableWidgetItem(version.from.toString(kDateFormat)));
    for (int p = 0; p < m_periods->rowCount(); ++p) {
        const QString price = p < version.prices.size() ? PriceText(version.prices.at(p))
                              : row > 0                 ? CellText(m_versions, row - 1, p + 1)
                                                        : QString();
        m_versions->setItem(row, p + 1, new QTableWidgetItem(price));
    }
}

void TariffDialog::SyncPriceColumns()
{
    m_versions->setColumnCount(m_periods->rowCount() + 1);
    QStringList headers{TariffText("起始日期")};
    for (int p = 0; p < m_periods->rowCount(); ++p)
        headers << CellText(m_periods, p, kNameColumn);
    m_versions->setHorizontalHeaderLabels(headers);
    m_addPeriod->setEnabled(m_periods->rowCount() < kMaxTariffPeriods);
}

void TariffDialog::UpdateEnabled()
{
    const bool on = m_enabled->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{m_periods, m_versions, m_weekendDates, m_addPeriod,
                                                       m_removePeriod, m_addVersion, m_removeVersion})
        w->setEnabled(on);
    if (on)
        m_addPeriod->setEnabled(m_periods->rowCount() < kMaxTariffPeriods);
}

QString TariffDialog::ReadPlan(TariffPlan &plan) const
{
    plan = TariffPlan();
    if (m_periods->rowCount() == 0)
        return TariffText("至少需要一个时段。");
    for (int row = 0; row < m_periods->rowCount(); ++row) {
        TariffPeriod period;
        period.name = StoredPeriodName(CellText(m_periods, row, kNameColumn));
        const QString shown = CellText(m_periods, row, kNameColumn);
        for (const bool weekend : {false, true}) {
            const QString text = CellText(m_periods, row, weekend ? kWeekendColumn : kWorkdayColumn);
            if (!ParseTariffRanges(text, weekend ? period.weekend : period.workday))
                return TariffText("“%1”的%2时段“%3”无效，请写成如 08:00-11:00 18:00-22:00。")
                    .arg(shown, DayKind(weekend), text);
        }
        plan.periods.append(period);
    }
    for (const QString &word :
         m_weekendDates->text().split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts)) {
        const QDate date = QDate::fromString(word, kDateFormat);
        if (!date.isValid())
            return TariffText("按周末计价的日期“%1”无效，请写成如 2026-10-01。").arg(word);
        plan.weekendDates.append(date);
    }
    if (m_versions->rowCount() == 0)
        return TariffText("至少需要一行电价。");
    for (int row = 0; row < m_versions->rowCount(); ++row) {
        TariffVersion version;
        const QString fromText = CellText(m_versions, row, 0);
        version.from = QDate::fromString(fromText, kDateFormat);
        if (!version.from.isValid())
            return TariffText("第%1行电价的起始日期“%2”无效，请写成如 2026-01-01。").arg(row + 1).arg(fromText);
        if (row > 0 && version.from <= plan.versions.last().from)
            return TariffText("第%1行电价的起始日期须晚于上一行。").arg(row + 1);
        for (int p = 0; p < plan.periods.size(); ++p) {
            const QString text = CellText(m_versions, row, p + 1);
            qint64 units = 0;
            if (!ParsePriceUnits(text, units))
                return TariffText("“%1”自 %2 起的电价“%3”无效，请输入0到9999.9999之间、最多四位小数的数值。")
                    .arg(CellText(m_periods, p, kNameColumn), fromText, text);
            version.prices.append(units);
        }
        plan.versions.append(version);
    }
    const TariffFault fault = FirstTariffFault(plan);
    const auto shownName = [&](int p) { return CellText(m_periods, p, kNameColumn); };
    switch (fault.kind) {
    case TariffFault::Kind::None:
        return QString();
    case TariffFault::Kind::Gap:
        return TariffText("%1 %2 不属于任何时段。").arg(DayKind(fault.weekend), MinuteText(fault.minute));
    case TariffFault::Kind::Overlap:
        return TariffText("%1 %2 同时属于“%3”和“%4”。")
            .arg(DayKind(fault.weekend), MinuteText(fault.minute), shownName(fault.period), shownName(fault.other));
    case TariffFault::Kind::EmptyName:
        return TariffText("第%1个时段没有名称。").arg(fault.period + 1);
    case TariffFault::Kind::RepeatedName:
        return TariffText("时段名称“%1”重复。").arg(shownName(fault.period));
    case TariffFault::Kind::TooManyPeriods:
        return TariffText("最多%1个时段。").arg(kMaxTariffPeriods);
    default:
        return TariffText("电价无效。");
    }
}

void TariffDialog::OnSave()
{
    ConfigMgr *config = ConfigMgr::GetInstance();
    ConfigValues *values = config->GetValues();
    if (!values)
        return;
    QList<TariffPlan> plans;
    for (const TariffPlan &stored : values->tariffs) {
        if (!stored.meter.isEmpty())
            plans.append(stored);
    }
    if (m_enabled->isChecked()) {
        TariffPlan plan;
        const QString fault = ReadPlan(plan);
        if (!fault.isEmpty()) {
            QMessageBox::warning(this, TariffText("警告"), fault);
            return;
        }
        plans.prepend(plan);
    }
    values->tariffs = plans;
    if (!config->SaveAll())
        QMessageBox::warning(this, TariffText("警告"), TariffText("电价设置未能写入 cfg.conf。"));
    SetTariffPlans(values->tariffs, values->price);
    StartPeriodEnergyRebuild();
    accept();
}
