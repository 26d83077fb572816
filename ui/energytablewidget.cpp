#include "ui/energytablewidget.h"
#include "ui_energytablewidget.h"

#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "serial/serialportmgr.h"
#include "ui/energymodel.h"
#include "ui/exportchoicedialog.h"
#include "ui/meterlabel.h"
#include "ui/tariffdialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent>

#include <limits>

namespace {

// "/dev/ttyUSB0" or "COM3" as part of a file name: dev_ttyUSB0, COM3
QString FileNamePart(const QString &portName)
{
    QString name = portName;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    name.remove(QRegularExpression(QStringLiteral("^_+|_+$")));
    return name.isEmpty() ? QStringLiteral("meter") : name;
}

// readings-COM3-2025-06-01--2025-06-07.csv, or one date for a single day.
QString ReadingsFileName(const QString &portName, const QDate &first, const QDate &last)
{
    const QString format = QStringLiteral("yyyy-MM-dd");
    QString range = first.toString(format);
    if (last != first)
        range += QStringLiteral("--") + last.toString(format);
    return QStringLiteral("readings-%1-%2.csv").arg(FileNamePart(portName), range);
}

} // namespace

EnergyTableWidget::EnergyTableWidget(QWidget *parent) : QWidget(parent), ui(new Ui::EnergyTableWidget)
{
    ui->setupUi(this);
    ui->tableView->horizontalHeader()->setStretchLastSection(true);
    ui->tableView->verticalHeader()->hide();
    ui->tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_range = new QComboBox(this);
    m_range->setObjectName(QStringLiteral("rangeComboBox"));
    m_range->addItems({tr("全部日期"), tr("本月"), tr("上月"), tr("今年")});
    ui->buttonLayout->insertWidget(0, m_range);
    // The plan the periods and costs follow, beside the export of them.
    auto *tariffs = new QPushButton(tr("电价设置"), this);
    tariffs->setObjectName(QStringLiteral("tariffButton"));
    ui->buttonLayout->insertWidget(ui->buttonLayout->indexOf(ui->exportButton), tariffs);
    connect(tariffs, &QPushButton::clicked, this, [this] {
        TariffDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted)
            StartPeriodEnergyRebuild([guard = QPointer<EnergyTableWidget>(this)](int) {
                // Back on the GUI thread, if the window is still open.
                QMetaObject::invokeMethod(qApp, [guard] {
                    if (guard && guard->m_model)
                        guard->SetPortName(guard->m_portName);
                });
            });
    });
    connect(m_range, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &EnergyTableWidget::ApplyRange);
    connect(ui->clearButton, &QPushButton::clicked, this, &EnergyTableWidget::OnClickedAtClearButton);
    connect(ui->exportButton, &QPushButton::clicked, this, &EnergyTableWidget::OnClickedAtExportButton);
    connect(&m_readingsExport, &QFutureWatcher<ReadingExportResult>::finished, this,
            &EnergyTableWidget::OnReadingsExported);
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
    ApplyRange();
    // Dates whole, never cut to "2025-12...".
    ui->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

QString EnergyTableWidget::MeterTitle() const
{
    // The meter may have been closed since the table opened: then only its name is known.
    return MeterLabel(m_portName);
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

void EnergyTableWidget::ApplyRange()
{
    if (!m_model)
        return;
    const QDate today = QDate::currentDate();
    const QDate month(today.year(), today.month(), 1);
    const auto day = [](const QDate &date) { return static_cast<int>(QDate(1970, 1, 1).daysTo(date)); };
    switch (m_range->currentIndex()) {
    case 1:
        m_model->SetRange(day(month), day(month.addMonths(1)) - 1);
        break;
    case 2:
        m_model->SetRange(day(month.addMonths(-1)), day(month) - 1);
        break;
    case 3:
        m_model->SetRange(day(QDate(today.year(), 1, 1)), day(QDate(today.year(), 12, 31)));
        break;
    default:
        m_model->SetRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        break;
    }
}

void EnergyTableWidget::OnClickedAtExportButton(bool)
{
    auto *dialog = new ExportChoiceDialog(QDate::currentDate(), this);
    // Not on close: the export's own dialogs run while the choice is closing.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const ExportChoice choice = dialog->Choice();
        if (choice.kind == ExportChoice::Kind::Readings)
            ExportReadingsOfDates(choice.first, choice.last);
        else
            ExportDailyEnergy();
    });
    dialog->open();
}

QString EnergyTableWidget::PickPath(const QString &suggestedName)
{
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(suggestedName);
    const FilePicker &picker = Picker();
    return picker ? picker(this, tr("导出"), suggested)
                  : QFileDialog::getSaveFileName(this, tr("导出"), suggested, QStringLiteral("CSV (*.csv)"));
}

void EnergyTableWidget::ExportDailyEnergy()
{
    const QString path = PickPath(QStringLiteral("energy-%1.csv").arg(FileNamePart(m_portName)));
    if (path.isEmpty())
        return;
    QString error;
    if (!ReplaceFile(path, m_model ? m_model->ToCsv() : EnergyModel().ToCsv(), error)) {
        ReportExportFailed(path, error);
        return;
    }
    ReportExported(path, m_model ? m_model->ShownDays() : 0);
}

void EnergyTableWidget::ExportReadingsOfDates(const QDate &first, const QDate &last)
{
    const QString path = PickPath(ReadingsFileName(m_portName, first, last));
    if (path.isEmpty())
        return;
    m_readingsPath = path;
    ui->exportButton->setEnabled(false);
    ui->exportButton->setText(tr("正在导出…"));
    m_readingsExport.setFuture(QtConcurrent::run(ExportReadings, m_portName, first, last, path));
}

void EnergyTableWidget::OnReadingsExported()
{
    ui->exportButton->setText(tr("导出"));
    ui->exportButton->setEnabled(true);
    const ReadingExportResult result = m_readingsExport.result();
    switch (result.failure) {
    case ReadingExportResult::Failure::None:
        ReportExported(m_readingsPath, result.rows);
        break;
    case ReadingExportResult::Failure::Read:
        ReportExportFailed(m_readingsPath, tr("无法读取存储的读数"));
        break;
    case ReadingExportResult::Failure::Write:
        ReportExportFailed(m_readingsPath, result.fileError);
        break;
    }
}

void EnergyTableWidget::ReportExported(const QString &path, int rows)
{
    QMessageBox::information(nullptr, tr("提示"),
                             tr("已导出%1行到%2").arg(QString::number(rows), QDir::toNativeSeparators(path)),
                             QMessageBox::Ok);
}

void EnergyTableWidget::ReportExportFailed(const QString &path, const QString &reason)
{
    QMessageBox::warning(nullptr, tr("错误"),
                         tr("无法导出到%1").arg(QDir::toNativeSeparators(path)) + QLatin1Char('\n') + reason,
                         QMessageBox::Ok);
}
