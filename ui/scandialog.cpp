#include "ui/scandialog.h"

#include "profiles/meterprofile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

enum Column { kAddressColumn, kBaudColumn, kProfileColumn, kProbeColumn, kAddColumn, kColumns };

// What the profile's probe reads, with its unit.
QString ProbeText(const MeterProfile *profile, double value)
{
    const QString number = QString::number(value, 'f', 2);
    if (!profile || !profile->probe)
        return number;
    switch (profile->probe->quantity) {
    case ProfileQuantity::Voltage:
        return number + QStringLiteral(" V");
    case ProfileQuantity::Current:
        return number + QStringLiteral(" A");
    case ProfileQuantity::Frequency:
        return number + QStringLiteral(" Hz");
    default:
        return number;
    }
}

QString ProfileText(const QString &id, const std::optional<MeterProfile> &profile)
{
    // The built-in meter's name in the interface's language; the others are makers' model names.
    if (id == kDefaultProfileId)
        return ScanDialog::tr("默认电表 (default)");
    if (!profile || profile->name.isEmpty() || profile->name == id)
        return id;
    return QStringLiteral("%1 (%2)").arg(profile->name, id);
}

} // namespace

ScanDialog::ScanDialog(const MeterEndpoint &line, AddMeter add, QWidget *parent)
    : QDialog(parent), m_line(line), m_add(std::move(add))
{
    setWindowTitle(tr("扫描仪表"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("线路：%1").arg(line.LineName()), this));

    auto *choices = new QHBoxLayout();
    auto *bauds = new QGroupBox(tr("波特率"), this);
    auto *baudLayout = new QVBoxLayout(bauds);
    for (int rate : OfferedBaudRates()) {
        auto *box = new QCheckBox(QString::number(rate), bauds);
        box->setObjectName(QStringLiteral("baud%1CheckBox").arg(rate));
        box->setChecked(rate == 9600);
        baudLayout->addWidget(box);
        m_baudBoxes.push_back(box);
    }
    baudLayout->addStretch();
    // A gateway sets its own line's speed.
    bauds->setVisible(!line.IsTcp());
    choices->addWidget(bauds);

    auto *range = new QGroupBox(tr("地址"), this);
    auto *rangeLayout = new QFormLayout(range);
    m_firstAddress = new QSpinBox(range);
    m_lastAddress = new QSpinBox(range);
    for (QSpinBox *box : {m_firstAddress, m_lastAddress})
        box->setRange(1, 247);
    m_firstAddress->setObjectName(QStringLiteral("firstAddressSpinBox"));
    m_lastAddress->setObjectName(QStringLiteral("lastAddressSpinBox"));
    m_firstAddress->setValue(1);
    m_lastAddress->setValue(247);
    rangeLayout->addRow(tr("从"), m_firstAddress);
    rangeLayout->addRow(tr("到"), m_lastAddress);
    choices->addWidget(range);

    auto *profiles = new QGroupBox(tr("仪表型号"), this);
    auto *profileLayout = new QVBoxLayout(profiles);
    m_profiles = new QListWidget(profiles);
    m_profiles->setObjectName(QStringLiteral("profileList"));
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All()) {
        if (!profile.probe || !profile.Has(profile.probe->quantity))
            continue;
        auto *item = new QListWidgetItem(ProfileText(profile.id, profile), m_profiles);
        item->setData(Qt::UserRole, profile.id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    profileLayout->addWidget(m_profiles);
    choices->addWidget(profiles, 1);
    layout->addLayout(choices);

    auto *options = new QHBoxLayout();
    m_thorough = new QCheckBox(tr("无应答的地址也尝试每个型号（较慢）"), this);
    m_thorough->setObjectName(QStringLiteral("thoroughCheckBox"));
    options->addWidget(m_thorough);
    options->addStretch();
    // Slow meters need more than the default to begin their reply.
    options->addWidget(new QLabel(tr("应答余量（毫秒）"), this));
    m_turnaround = new QSpinBox(this);
    m_turnaround->setObjectName(QStringLiteral("turnaroundSpinBox"));
    m_turnaround->setRange(5, 1000);
    m_turnaround->setValue(BusScanSettings().turnaroundMs);
    options->addWidget(m_turnaround);
    layout->addLayout(options);

    auto *run = new QHBoxLayout();
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    run->addWidget(m_progress, 1);
    m_startButton = new QPushButton(tr("开始扫描"), this);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    m_stopButton = new QPushButton(tr("停止"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    run->addWidget(m_startButton);
    run->addWidget(m_stopButton);
    layout->addLayout(run);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_found = new QTableWidget(0, kColumns, this);
    m_found->setObjectName(QStringLiteral("foundTable"));
    m_found->setHorizontalHeaderLabels({tr("地址"), tr("波特率"), tr("仪表型号"), tr("探测值"), QString()});
    m_found->verticalHeader()->hide();
    m_found->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_found->setSelectionMode(QAbstractItemView::NoSelection);
    m_found->horizontalHeader()->setSectionResizeMode(kProfileColumn, QHeaderView::Stretch);
    m_found->setColumnHidden(kBaudColumn, line.IsTcp());
    layout->addWidget(m_found, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("关闭"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &ScanDialog::reject);
    connect(m_startButton, &QPushButton::clicked, this, [this] { StartScan(); });
    connect(m_stopButton, &QPushButton::clicked, &m_scan, &BusScan::Stop);
    connect(&m_scan, &BusScan::Progress, this, &ScanDialog::OnProgress);
    connect(&m_scan, &BusScan::Found, this, &ScanDialog::OnFound);
    connect(&m_scan, &BusScan::Finished, this, &ScanDialog::OnFinished);
    SetScanning(false);
    resize(780, 580);
}

ScanDialog::~ScanDialog() = default;

const QList<int> &ScanDialog::OfferedBaudRates()
{
    static const QList<int> rates{2400, 4800, 9600, 19200, 38400};
    return rates;
}

BusScanSettings ScanDialog::Settings() const
{
    BusScanSettings settings;
    settings.line = m_line;
    settings.baudRates.clear();
    for (QCheckBox *box : m_baudBoxes) {
        if (box->isChecked())
            settings.baudRates.append(box->text().toInt());
    }
    settings.firstAddress = m_firstAddress->value();
    settings.lastAddress = m_lastAddress->value();
    for (int i = 0; i < m_profiles->count(); ++i) {
        const QListWidgetItem *item = m_profiles->item(i);
        if (item->checkState() == Qt::Checked)
            settings.profiles.append(item->data(Qt::UserRole).toString());
    }
    settings.thorough = m_thorough->isChecked();
    settings.turnaroundMs = m_turnaround->value();
    return settings;
}

bool ScanDialog::StartScan()
{
    const BusScanSettings settings = Settings();
    QString error;
    if (settings.profiles.isEmpty())
        error = tr("请选择要尝试的仪表型号");
    else if (m_scan.Start(settings, error)) {
        m_found->setRowCount(0);
        m_findings.clear();
        m_progress->setRange(0, m_scan.Steps());
        m_progress->setValue(0);
        m_status->setText(tr("正在扫描…"));
        SetScanning(true);
        return true;
    }
    m_status->setText(error);
    return false;
}

int ScanDialog::FoundCount() const
{
    return static_cast<int>(m_findings.size());
}

void ScanDialog::reject()
{
    m_scan.Stop();
    QDialog::reject();
}

void ScanDialog::OnProgress(int address, int baudRate, int step)
{
    m_progress->setValue(step);
    if (m_line.IsTcp())
        m_status->setText(tr("正在尝试地址 %1").arg(address));
    else
        m_status->setText(tr("正在尝试地址 %1，波特率 %2").arg(address).arg(baudRate));
}

void ScanDialog::OnFound(const BusScanFinding &finding)
{
    const int row = m_found->rowCount();
    m_findings.push_back(finding);
    m_found->insertRow(row);
    const MeterEndpoint &meter = finding.endpoint;
    const std::optional<MeterProfile> profile = ProfileRegistry::GetInstance()->Find(meter.profile);
    const auto cell = [this, row](int column, const QString &text) {
        m_found->setItem(row, column, new QTableWidgetItem(text));
    };
    cell(kAddressColumn, QString::number(meter.address));
    cell(kBaudColumn, QString::number(meter.baudRate));
    cell(kProfileColumn, ProfileText(meter.profile, profile));
    cell(kProbeColumn, ProbeText(profile ? &*profile : nullptr, finding.probe));
    auto *add = new QPushButton(tr("添加"), m_found);
    connect(add, &QPushButton::clicked, this, [this, add, row] {
        if (!m_add || !m_add(m_findings[static_cast<std::size_t>(row)])) {
            m_status->setText(tr("没有空闲的行，请先在终端设置中添加一行。"));
            return;
        }
        add->setEnabled(false);
        add->setText(tr("已添加"));
    });
    m_found->setCellWidget(row, kAddColumn, add);
    for (int column : {kAddressColumn, kBaudColumn, kProbeColumn, kAddColumn})
        m_found->resizeColumnToContents(column);
}

void ScanDialog::OnFinished(bool stopped, const QString &error)
{
    SetScanning(false);
    if (!error.isEmpty())
        m_status->setText(tr("无法扫描：%1").arg(error));
    else if (stopped)
        m_status->setText(tr("已停止，找到 %1 个仪表。").arg(FoundCount()));
    else {
        m_progress->setValue(m_progress->maximum());
        m_status->setText(tr("扫描完成，找到 %1 个仪表。").arg(FoundCount()));
    }
    emit ScanEnded();
}

void ScanDialog::SetScanning(bool scanning)
{
    m_startButton->setEnabled(!scanning);
    m_stopButton->setEnabled(scanning);
    for (QCheckBox *box : m_baudBoxes)
        box->setEnabled(!scanning);
    m_firstAddress->setEnabled(!scanning);
    m_lastAddress->setEnabled(!scanning);
    m_profiles->setEnabled(!scanning);
    m_thorough->setEnabled(!scanning);
    m_turnaround->setEnabled(!scanning);
}
