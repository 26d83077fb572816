#include "ui/serversettingdialog.h"

#include "ui_serversettingdialog.h"

ServerSettingDialog::ServerSettingDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::ServerSettingDialog)
{
    m_ui->setupUi(this);
}

ServerSettingDialog::~ServerSettingDialog()
{
    delete m_ui;
}
