#include "ui/alarmlogwindow.h"

#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "ui/alarmwatch.h"
#include "ui/readingexport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

struct LoadedLog {
    bool ok = false;
    QList<AlarmRecord> records;
};

QString LocalTime(qint64 msecs, const QString &format)
{
    return msecs == 0 ? QString() : QDateTime::fromMSecsSinceEpoch(msecs).toString(format);
}

// Local time with its offset, e.g. 2026-12-31T18:30:05+01:00.
QString IsoTime(qint64 msecs)
{
    if (msecs == 0)
        return QString();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QString CsvNumber(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 10) : QString();
}

QString MeterLabel(const QString &meter, const QMap<QString, QString> &aliases)
{
    const QString alias = aliases.value(meter);
    return alias.isEmpty() ? meter : AlarmLogWindow::tr("%1（%2）").arg(alias, meter);
}

} // namespace

QByteArray AlarmLogCsv(const QList<AlarmRecord> &records, const QMap<QString, QString> &aliases)
{
    QString csv = QStringLiteral("meter,alias,kind,raised,value,threshold,acknowledged,cleared\r\n");
    for (const AlarmRecord &r : records) {
        const QStringList fields{CsvField(r.meter),       CsvField(aliases.value(r.meter)), AlarmKindKey(r.kind),
                                 IsoTime(r.raised),       CsvNumber(r.value),               CsvNumber(r.threshold),
                                 IsoTime(r.acknowledged), IsoTime(r.cleared)};
        csv += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return csv.toUtf8();
}

AlarmLogWindow::AlarmLogWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("AlarmLogWindow"));
    setWindowTitle(tr("报警记录"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1280, 520);

    m_meterBox = new QComboBox(this);
    m_meterBox->setObjectName(QStringLiteral("meterBox"));
    m_meterBox->addItem(tr("全部电能表"), QString());
    m_aliases = SerialPortMgr::GetInstance()->GetMeterAliases();
    for (auto it = m_aliases.cbegin(); it != m_aliases.cend(); ++it)
        m_meterBox->addItem(MeterLabel(it.key(), m_aliases), it.key());
    m_kindBox = new QComboBox(this);
    m_kindBox->setObjectName(QStringLiteral("kindBox"));
    m_kindBox->addItem(tr("全部报警"), -1);
    for (int kind = 0; kind < kAlarmKindCount; ++kind)
        m_kindBox->addItem(AlarmWatch::AlarmMessage(AlarmKind(kind)), kind);
    m_openOnly = new QCheckBox(tr("仅未清除"), this);
    m_openOnly->setObjectName(QStringLiteral("openOnlyBox"));
    auto *reload = new QPushButton(tr("刷新"), this);
    reload->setObjectName(QStringLiteral("reloadButton"));
    auto *exportButton = new QPushButton(tr("导出"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("电能表"), this));
    filters->addWidget(m_meterBox, 1);
    filters->addWidget(new QLabel(tr("报警"), this));
    filters->addWidget(m_kindBox, 1);
    filters->addWidget(m_openOnly);
    filters->addStretch();
    filters->addWidget(reload);
    filters->addWidget(exportButton);

    m_table = new QTableWidget(0, 7, this);
    m_table->setObjectName(QStringLiteral("alarmTable"));
    m_table->setHorizontalHeaderLabels(
        {tr("电能表"), tr("报警"), tr("发生时间"), tr("测量值"), tr("报警值"), tr("确认时间"), tr("清除时间")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("stateLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_stateLabel);

    connect(m_meterBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AlarmLogWindow::Reload);
    connect(m_kindBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AlarmLogWindow::Reload);
    connect(m_openOnly, &QCheckBox::toggled, this, &AlarmLogWindow::Reload);
    connect(reload, &QPushButton::clicked, this, &AlarmLogWindow::Reload);
    connect(exportButton, &QPushButton::clicked, this, &AlarmLogWindow::Export);
    Reload();
}

void AlarmLogWindow::Reload()
{
    AlarmFilter filter;
    filter.meter = m_meterBox->currentData().toString();
    filter.kind = m_kindBox->currentData().toInt();
    filter.openOnly = m_openOnly->isChecked();
    filter.limit = kShownRecords;
    const quint64 request = ++m_request;
    ++m_loading;
    m_stateLabel->setText(tr("读取中"));
    auto *watcher = new QFutureWatcher<LoadedLog>(this);
    connect(watcher, &QFutureWatcher<LoadedLog>::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        --m_loading;
        const LoadedLog log = watcher->result();
        // A result the filters have moved on from is dropped.
        if (request == m_request)
            Show(log.records, log.ok);
        emit Loaded();
    });
    watcher->setFuture(QtConcurrent::run([filter] {
        LoadedLog log;
        log.ok = EnergyDbMgr::GetInstance()->GetAlarmRecords(filter, log.records);
        return log;
    }));
}

void AlarmLogWindow::Show(const QList<AlarmRecord> &records, bool ok)
{
    m_records = records;
    m_table->setRowCount(records.size());
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    for (int row = 0; row < records.size(); ++row) {
        const AlarmRecord &r = records[row];
        const AlarmKind kind = AlarmKind(r.kind < 0 ? 0 : r.kind);
        const QString cleared = r.cleared ? LocalTime(r.cleared, format) : tr("未清除");
        const QStringList cells{MeterLabel(r.meter, m_aliases),
                                r.kind < 0 ? QString() : AlarmWatch::AlarmMessage(kind),
                                LocalTime(r.raised, format),
                                AlarmWatch::FormatAlarmValue(kind, r.value),
                                AlarmWatch::FormatAlarmValue(kind, r.threshold),
                                r.acknowledged ? LocalTime(r.acknowledged, format) : tr("未确认"),
                                cleared};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // Still raised: marked by the text and, beside it, the colour.
        if (!r.cleared)
            m_table->item(row, 6)->setForeground(QColor(220, 60, 60));
    }
    if (!ok)
        m_stateLabel->setText(tr("读取报警记录失败"));
    else if (records.size() >= kShownRecords)
        m_stateLabel->setText(tr("显示最新的 %1 条").arg(kShownRecords));
    else
        m_stateLabel->setText(tr("共 %1 条").arg(records.size()));
}

bool AlarmLogWindow::ExportTo(const QString &path)
{
    QString error;
    if (ReplaceFile(path, AlarmLogCsv(m_records, m_aliases), error))
        return true;
    QMessageBox::critical(this, tr("导出失败"), tr("无法写入 %1:%2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

void AlarmLogWindow::Export()
{
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("alarms.csv"));
    const QString path = QFileDialog::getSaveFileName(this, tr("导出"), suggested, QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty())
        ExportTo(path);
}
