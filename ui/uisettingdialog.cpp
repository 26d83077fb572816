#include "ui/uisettingdialog.h"

#include "base/configmgr.h"
#include "ui/numberfield.h"
#include "ui_uisettingdialog.h"

#include <QMessageBox>

namespace {

// Points: smaller can't be read, larger no longer fits the value list.
constexpr NumberRange kFontSizeRange{kMinFontSize, kMaxFontSize, 0};

} // namespace

UISettingDialog::UISettingDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::UISettingDialog)
{
    m_ui->setupUi(this);
    connect(m_ui->confirmButton, &QPushButton::pressed, this, &UISettingDialog::OnPressConfirmButton);
    connect(m_ui->cancelButton, &QPushButton::pressed, this, &UISettingDialog::OnPressCancelButton);
    RestrictToRange(m_ui->fontSizeLineEdit, kFontSizeRange);
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues()) {
        m_ui->fontSizeLineEdit->setText(QString::number(values->fontSize));
        m_ui->axesFromZeroCheckBox->setChecked(values->axesFromZero);
    }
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
    if (CheckNumberField(m_ui->fontSizeLineEdit) != FieldState::Acceptable) {
        QMessageBox::warning(nullptr, tr("警告"),
                             tr("字体大小须在%1到%2之间。请重新输入")
                                 .arg(BoundText(kFontSizeRange.bottom, kFontSizeRange),
                                      BoundText(kFontSizeRange.top, kFontSizeRange)));
        return;
    }
    ConfigMgr *config = ConfigMgr::GetInstance();
    if (ConfigValues *values = config->GetValues()) {
        values->fontSize = size;
        values->axesFromZero = m_ui->axesFromZeroCheckBox->isChecked();
        config->SaveAll();
    }
    accept();
}

void UISettingDialog::OnPressCancelButton()
{
    reject();
}
