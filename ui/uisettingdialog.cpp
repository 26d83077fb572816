#include "ui/uisettingdialog.h"

#include "base/configmgr.h"
#include "ui_uisettingdialog.h"

#include <QMessageBox>

UISettingDialog::UISettingDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::UISettingDialog)
{
    m_ui->setupUi(this);
    connect(m_ui->confirmButton, &QPushButton::pressed, this, &UISettingDialog::OnPressConfirmButton);
    connect(m_ui->cancelButton, &QPushButton::pressed, this, &UISettingDialog::OnPressCancelButton);
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        m_ui->fontSizeLineEdit->setText(QString::number(values->fontSize));
}

UISettingDialog::~UISettingDialog()
{
    delete m_ui;
}

void UISettingDialog::OnPressConfirmButton()
{
    const QString text = m_ui->fontSizeLineEdit->text();
    bool ok = false;
    const int size = text.toInt(&ok, 10);
    if (text.isEmpty() || !ok) {
        QMessageBox::warning(nullptr, tr("警告"), tr("字体大小值非法。请重新输入"));
        return;
    }
    ConfigMgr *config = ConfigMgr::GetInstance();
    if (ConfigValues *values = config->GetValues()) {
        values->fontSize = size;
        config->SaveAll();
    }
    accept();
}

void UISettingDialog::OnPressCancelButton()
{
    reject();
}
