#include "ui/warningdialog.h"

#include "ui_warningdialog.h"

WarningDialog::WarningDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::WarningDialog)
{
    m_ui->setupUi(this);
}

WarningDialog::~WarningDialog()
{
    delete m_ui;
}

void WarningDialog::SetWarningText(const QString &text)
{
    m_ui->warningInfoLabel->setText(text);
}

QString WarningDialog::WarningText() const
{
    return m_ui->warningInfoLabel->text();
}
