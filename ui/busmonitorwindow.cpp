#include "ui/busmonitorwindow.h"

#include "serial/busmonitor.h"
#include "serial/serialportmgr.h"
#include "ui/exchangetablemodel.h"
#include "ui/readingexport.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <iterator>

namespace {

QString Number(qint64 value)
{
    return QString::number(value);
}

// The last error as the result column writes it.
QString LastErrorText(const MeterStatistics &stats)
{
    if (stats.lastError.isEmpty())
        return QString();
    ExchangeRecord record;
    record.verdict = stats.lastErrorVerdict;
    record.exceptionCode = stats.lastErrorCode;
    return ExchangeTableModel::ResultText(record);
}

QString Latency(int ms)
{
    return ms < 0 ? QStringLiteral("-") : QString::number(ms);
}

} // namespace

BusMonitorWindow::BusMonitorWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("总线监视"));
    resize(1100, 700);
    BusMonitor::GetInstance()->Watch(true);

    m_model = new ExchangeTableModel(this);
    m_filter = new ExchangeFilter(m_model, this);

    m_lineBox = new QComboBox(this);
    m_meterBox = new QComboBox(this);
    m_lineBox->addItem(tr("全部线路"), QString());
    m_meterBox->addItem(tr("全部仪表"), QString());
    m_lineBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_meterBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_pauseButton = new QPushButton(tr("暂停"), this);
    m_pauseButton->setCheckable(true);
    auto *clearButton = new QPushButton(tr("清除"), this);
    auto *saveButton = new QPushButton(tr("另存为CSV"), this);
    m_countLabel = new QLabel(this);

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("线路"), this));
    bar->addWidget(m_lineBox);
    bar->addWidget(new QLabel(tr("仪表"), this));
    bar->addWidget(m_meterBox);
    bar->addWidget(m_pauseButton);
    bar->addWidget(clearButton);
    bar->addWidget(saveButton);
    bar->addStretch(1);
    bar->addWidget(m_countLabel);

    m_table = new QTableView(this);
    m_table->setModel(m_filter);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Fixed widths: fitting them to the contents would measure every row.
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(ExchangeTableModel::kTime, 14 * digit);
    m_table->setColumnWidth(ExchangeTableModel::kLine, 16 * digit);
    m_table->setColumnWidth(ExchangeTableModel::kAddress, 6 * digit);
    m_table->setColumnWidth(ExchangeTableModel::kRequest, 24 * digit);
    m_table->setColumnWidth(ExchangeTableModel::kReply, 27 * digit);
    m_table->setColumnWidth(ExchangeTableModel::kLatency, 8 * digit);

    const QStringList statsColumns = {tr("仪表"),       tr("请求"),         tr("回复"),           tr("超时"),
                                      tr("CRC错误"),    tr("异常"),         tr("丢弃字节"),       tr("迟到回复"),
                                      tr("延迟中位数(ms)"), tr("延迟P95(ms)"), tr("最后错误"), tr("错误时间")};
    m_stats = new QTableWidget(0, statsColumns.size(), this);
    m_stats->setHorizontalHeaderLabels(statsColumns);
    m_stats->verticalHeader()->hide();
    m_stats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stats->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_stats->setMaximumHeight(180);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);
    layout->addWidget(new QLabel(tr("各仪表统计(自打开本窗口以来)"), this));
    layout->addWidget(m_stats);

    connect(m_lineBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { m_filter->SetLine(m_lineBox->currentData().toString()); });
    connect(m_meterBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { m_filter->SetMeter(m_meterBox->currentData().toString()); });
    connect(m_pauseButton, &QPushButton::toggled, this, &BusMonitorWindow::SetPaused);
    connect(clearButton, &QPushButton::clicked, this, [this] {
        m_model->Clear();
        m_held.clear();
    });
    connect(saveButton, &QPushButton::clicked, this, &BusMonitorWindow::OnSave);

    // Every meter's counters as they stand now: the statistics count from here.
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    for (const QString &name : mgr->GetMeterAliases().keys())
        m_baseline.insert(name, mgr->MeterCounters(name));
    connect(&m_takeTimer, &QTimer::timeout, this, &BusMonitorWindow::TakeRecords);
    connect(&m_statsTimer, &QTimer::timeout, this, &BusMonitorWindow::RefreshStatistics);
    m_takeTimer.start(kTakeIntervalMs);
    m_statsTimer.start(kStatisticsIntervalMs);
    Refresh();
}

BusMonitorWindow::~BusMonitorWindow()
{
    BusMonitor::GetInstance()->Watch(false);
}

void BusMonitorWindow::Refresh()
{
    TakeRecords();
    RefreshStatistics();
}

void BusMonitorWindow::SetPaused(bool paused)
{
    if (m_pauseButton->isChecked() != paused)
        m_pauseButton->setChecked(paused);
    m_pauseButton->setText(paused ? tr("继续") : tr("暂停"));
    if (!paused)
        TakeRecords();
}

void BusMonitorWindow::TakeRecords()
{
    std::vector<ExchangeRecord> taken = BusMonitor::GetInstance()->Take();
    if (m_pauseButton->isChecked()) {
        // Held, not shown; the oldest go past what the table keeps.
        m_held.insert(m_held.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        if (m_held.size() > static_cast<std::size_t>(ExchangeTableModel::kMostRows))
            m_held.erase(m_held.begin(), m_held.end() - ExchangeTableModel::kMostRows);
        return;
    }
    if (!m_held.empty()) {
        taken.insert(taken.begin(), std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
        m_held.clear();
    }
    if (taken.empty())
        return;
    QScrollBar *scroll = m_table->verticalScrollBar();
    const bool atEnd = scroll->value() >= scroll->maximum() - 2;
    m_model->Append(std::move(taken));
    if (atEnd)
        m_table->scrollToBottom();
    m_countLabel->setText(tr("共 %1 条").arg(m_model->rowCount()));
}

void BusMonitorWindow::RefreshChoices()
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    for (const SerialPortMgr::Meter &meter : mgr->GetMeters()) {
        const QString line = meter.endpoint.LineName();
        if (m_lineBox->findData(line) < 0)
            m_lineBox->addItem(line, line);
        if (m_meterBox->findData(meter.name) < 0)
            m_meterBox->addItem(QStringLiteral("%1 (%2)").arg(meter.alias, meter.name), meter.name);
    }
}

void BusMonitorWindow::RefreshStatistics()
{
    RefreshChoices();
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    const QMap<QString, QString> meters = mgr->GetMeterAliases();
    m_stats->setRowCount(meters.size());
    int row = 0;
    for (auto it = meters.constBegin(); it != meters.constEnd(); ++it, ++row) {
        const ExchangeCounters now = mgr->MeterCounters(it.key());
        auto base = m_baseline.find(it.key());
        // A line reopened since starts its counters again, and so does the window's view of them.
        if (base != m_baseline.end() && now.Statistics().requests < base->Statistics().requests)
            base = m_baseline.insert(it.key(), ExchangeCounters());
        const MeterStatistics stats =
            base == m_baseline.end() ? now.Statistics() : now.Since(base.value()).Statistics();
        const QStringList cells = {QStringLiteral("%1 (%2)").arg(it.value(), it.key()),
                                   Number(stats.requests),
                                   Number(stats.replies),
                                   Number(stats.timeouts),
                                   Number(stats.crcErrors),
                                   Number(stats.exceptions),
                                   Number(stats.droppedBytes),
                                   Number(stats.lateReplies),
                                   Latency(stats.latencyMedianMs),
                                   Latency(stats.latencyP95Ms),
                                   LastErrorText(stats),
                                   stats.lastErrorMsecs ? ExchangeTableModel::TimeText(stats.lastErrorMsecs)
                                                        : QString()};
        for (int column = 0; column < cells.size(); ++column) {
            QTableWidgetItem *item = m_stats->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                m_stats->setItem(row, column, item);
            }
            if (item->text() != cells[column])
                item->setText(cells[column]);
        }
    }
}

void BusMonitorWindow::ShowLine(const QString &line)
{
    RefreshChoices();
    m_lineBox->setCurrentIndex(std::max(0, m_lineBox->findData(line)));
    m_filter->SetLine(line);
}

void BusMonitorWindow::ShowMeter(const QString &meter)
{
    RefreshChoices();
    m_meterBox->setCurrentIndex(std::max(0, m_meterBox->findData(meter)));
    m_filter->SetMeter(meter);
}

bool BusMonitorWindow::SaveCsv(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "time,line,meter,address,request,reply,latency_ms,result,dropped_bytes\n";
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const ExchangeRecord &record = m_model->Record(m_filter->mapToSource(m_filter->index(row, 0)).row());
        const QStringList fields = {ExchangeTableModel::TimeText(record.msecs),
                                    record.line,
                                    record.meter,
                                    QString::number(record.address),
                                    HexBytes(record.request),
                                    HexBytes(record.reply),
                                    record.verdict == ExchangeVerdict::DroppedBytes ? QString()
                                                                                    : QString::number(record.latencyMs),
                                    VerdictText(record),
                                    QString::number(record.droppedBytes)};
        QStringList quoted;
        for (const QString &field : fields)
            quoted << CsvField(field);
        out << quoted.join(QLatin1Char(',')) << '\n';
    }
    out.flush();
    return file.error() == QFileDevice::NoError;
}

void BusMonitorWindow::OnSave()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("另存为CSV"), QStringLiteral("bus-monitor.csv"),
                                                      tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    if (!SaveCsv(path))
        QMessageBox::warning(this, tr("总线监视"), tr("无法写入文件 %1").arg(path));
}
