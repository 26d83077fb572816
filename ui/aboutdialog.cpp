#include "ui/aboutdialog.h"

#include "base/version.h"
#include "ui/makerinfo.h"
#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::AboutDialog)
{
    m_ui->setupUi(this);
    m_ui->label_2->setText(tr(MakerInfo::kName));
    m_ui->label_8->setText(tr(MakerInfo::kTelephone));
    m_ui->label_10->setText(tr(MakerInfo::kAddress));
    m_ui->label_6->setText(QString::fromLatin1(kMeterVersion));
    connect(m_ui->closeButton, &QPushButton::pressed, this, &AboutDialog::OnPressAtCloseButton);
}

AboutDialog::~AboutDialog()
{
    delete m_ui;
}

void AboutDialog::OnPressAtCloseButton()
{
    accept();
}
