#include "ui/warningdialog.h"

#include "ui_warningdialog.h"

WarningDialog::WarningDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::WarningDialog)
{
    m_ui->setupUi(this);
    // Above every window of the program, a modal dialog's too, but shown
    // without taking the keyboard from whatever is being typed in.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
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
