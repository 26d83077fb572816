#include "ui/energytablewidget.h"
#include "ui_energytablewidget.h"

#include "data/energydbmgr.h"
#include "ui/energymodel.h"

#include <QHeaderView>
#include <QMessageBox>

EnergyTableWidget::EnergyTableWidget(QWidget *parent) : QWidget(parent), ui(new Ui::EnergyTableWidget)
{
    ui->setupUi(this);
    ui->tableView->horizontalHeader()->setStretchLastSection(true);
    ui->tableView->verticalHeader()->hide();
    ui->tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ui->clearButton, &QPushButton::clicked, this, &EnergyTableWidget::OnClickedAtClearButton);
    setAttribute(Qt::WA_DeleteOnClose);
}

EnergyTableWidget::~EnergyTableWidget()
{
    delete ui;
}

void EnergyTableWidget::SetPortName(const QString &portName)
{
    m_portName = portName;
    delete m_model;
    m_model = new EnergyModel(this);
    m_model->Load(m_portName);
    ui->tableView->setModel(m_model);
}

void EnergyTableWidget::OnClickedAtClearButton(bool)
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(nullptr, tr("提示"), tr("您确定清除%1的电能记录?").arg(m_portName),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const bool monthsDeleted = db->DeleteMonthRecords(m_portName);
    const bool daysDeleted = db->DeleteDayRecords(m_portName);
    const bool cleared = monthsDeleted && daysDeleted;
    QMessageBox::information(nullptr, tr("提示"), cleared ? tr("清除成功") : tr("清除失败"), QMessageBox::Ok);
    // Rows that are gone must not stay on display.
    if (cleared && m_model)
        m_model->Load(m_portName);
}
