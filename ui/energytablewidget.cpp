#include "ui/energytablewidget.h"
#include "ui_energytablewidget.h"

#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "ui/energymodel.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

EnergyTableWidget::EnergyTableWidget(QWidget *parent) : QWidget(parent), ui(new Ui::EnergyTableWidget)
{
    ui->setupUi(this);
    ui->tableView->horizontalHeader()->setStretchLastSection(true);
    ui->tableView->verticalHeader()->hide();
    ui->tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ui->clearButton, &QPushButton::clicked, this, &EnergyTableWidget::OnClickedAtClearButton);
    connect(ui->exportButton, &QPushButton::clicked, this, &EnergyTableWidget::OnClickedAtExportButton);
    setAttribute(Qt::WA_DeleteOnClose);
}

EnergyTableWidget::~EnergyTableWidget()
{
    delete ui;
}

EnergyTableWidget::FilePicker &EnergyTableWidget::Picker()
{
    static FilePicker picker;
    return picker;
}

void EnergyTableWidget::SetFilePicker(FilePicker picker)
{
    Picker() = std::move(picker);
}

void EnergyTableWidget::SetPortName(const QString &portName)
{
    m_portName = portName;
    delete m_model;
    m_model = new EnergyModel(this);
    m_model->Load(m_portName);
    ui->tableView->setModel(m_model);
    // Dates whole, never cut to "2025-12...".
    ui->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

QString EnergyTableWidget::MeterTitle() const
{
    // The meter may have been closed since the table opened: then only its name is known.
    const QString alias = SerialPortMgr::GetInstance()->GetMeterAliases().value(m_portName);
    if (alias.isEmpty() || alias == m_portName)
        return m_portName;
    return tr("%1（%2）").arg(alias, m_portName);
}

void EnergyTableWidget::OnClickedAtClearButton(bool)
{
    // Deleting is not undone: only an explicit Yes does it.
    const QMessageBox::StandardButton answer =
        QMessageBox::question(nullptr, tr("提示"), tr("您确定清除%1的电能记录?").arg(MeterTitle()),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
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

void EnergyTableWidget::OnClickedAtExportButton(bool)
{
    // "/dev/ttyUSB0" or "COM3" as a file name: energy-dev_ttyUSB0.csv, energy-COM3.csv
    QString name = m_portName;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    name.remove(QRegularExpression(QStringLiteral("^_+|_+$")));
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("energy-%1.csv").arg(name.isEmpty() ? QStringLiteral("meter") : name));
    const FilePicker &picker = Picker();
    const QString path = picker ? picker(this, tr("导出"), suggested)
                                : QFileDialog::getSaveFileName(this, tr("导出"), suggested, QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray csv = m_model ? m_model->ToCsv() : EnergyModel().ToCsv();
    // QSaveFile replaces the file only once everything is written.
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        QMessageBox::warning(nullptr, tr("错误"),
                             tr("无法导出到%1").arg(shownPath) + QLatin1Char('\n') + file.errorString(),
                             QMessageBox::Ok);
        return;
    }
    const int rows = m_model ? m_model->rowCount() : 0;
    QMessageBox::information(nullptr, tr("提示"), tr("已导出%1行到%2").arg(QString::number(rows), shownPath),
                             QMessageBox::Ok);
}
