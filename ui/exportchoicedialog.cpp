#include "ui/exportchoicedialog.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QDateEdit *MakeDateEdit(const QString &objectName, const QDate &date, const QDate &today, QWidget *parent)
{
    auto *edit = new QDateEdit(date, parent);
    edit->setObjectName(objectName);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd")); // as the table shows dates
    edit->setCalendarPopup(true);
    edit->setMaximumDate(today); // nothing is stored for days to come
    return edit;
}

} // namespace

// The texts belong to the energy table: the dialog is part of its export.
ExportChoiceDialog::ExportChoiceDialog(const QDate &today, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("exportChoiceDialog"));
    setWindowTitle(QCoreApplication::translate("EnergyTableWidget", "导出"));

    m_dailyButton = new QRadioButton(QCoreApplication::translate("EnergyTableWidget", "每日电能"), this);
    m_dailyButton->setObjectName(QStringLiteral("dailyButton"));
    m_dailyButton->setChecked(true);
    m_readingsButton =
        new QRadioButton(QCoreApplication::translate("EnergyTableWidget", "日期范围内的读数"), this);
    m_readingsButton->setObjectName(QStringLiteral("readingsButton"));

    m_fromEdit = MakeDateEdit(QStringLiteral("fromEdit"), today.addDays(-6), today, this);
    m_toEdit = MakeDateEdit(QStringLiteral("toEdit"), today, today, this);
    m_toEdit->setMinimumDate(m_fromEdit->date());
    // A later start carries the end with it rather than leaving an empty range.
    connect(m_fromEdit, &QDateEdit::dateChanged, m_toEdit, &QDateEdit::setMinimumDate);

    auto *fromLabel = new QLabel(QCoreApplication::translate("EnergyTableWidget", "从"), this);
    auto *toLabel = new QLabel(QCoreApplication::translate("EnergyTableWidget", "到"), this);
    fromLabel->setBuddy(m_fromEdit);
    toLabel->setBuddy(m_toEdit);
    auto *rangeLayout = new QHBoxLayout;
    rangeLayout->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0); // under its label
    rangeLayout->addWidget(fromLabel);
    rangeLayout->addWidget(m_fromEdit);
    rangeLayout->addWidget(toLabel);
    rangeLayout->addWidget(m_toEdit);
    rangeLayout->addStretch();

    QWidget *range[] = {fromLabel, m_fromEdit, toLabel, m_toEdit};
    for (QWidget *widget : range)
        widget->setEnabled(false);
    connect(m_readingsButton, &QRadioButton::toggled, this, [range](bool on) {
        for (QWidget *widget : range)
            widget->setEnabled(on);
    });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QCoreApplication::translate("EnergyTableWidget", "确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate("EnergyTableWidget", "取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_dailyButton);
    layout->addWidget(m_readingsButton);
    layout->addLayout(rangeLayout);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

ExportChoice ExportChoiceDialog::Choice() const
{
    ExportChoice choice;
    choice.kind = m_readingsButton->isChecked() ? ExportChoice::Kind::Readings : ExportChoice::Kind::DailyEnergy;
    choice.first = m_fromEdit->date();
    choice.last = m_toEdit->date();
    return choice;
}
