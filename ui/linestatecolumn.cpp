#include "ui/linestatecolumn.h"

#include "serial/serialportmgr.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>

namespace {

const char kRetryingStyle[] = "color: #d9534f;";

} // namespace

LineStateColumn::LineStateColumn(QGridLayout *grid, const QString &header, const QString &namePattern, int rows,
                                 std::function<QString(int)> meterOfRow, QObject *parent)
    : QObject(parent), m_grid(grid), m_column(grid->columnCount()), m_namePattern(namePattern),
      m_meterOfRow(std::move(meterOfRow))
{
    grid->addWidget(new QLabel(header), 0, m_column);
    for (int i = 0; i < rows; ++i)
        AddRow();
    connect(&m_timer, &QTimer::timeout, this, &LineStateColumn::Refresh);
    m_timer.start(kRefreshMs);
}

void LineStateColumn::AddRow()
{
    const int row = static_cast<int>(m_labels.size()) + 1;
    auto *label = new QLabel;
    label->setObjectName(m_namePattern.arg(row));
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(tr("重试中 (自 00:00:00)")));
    m_grid->addWidget(label, row, m_column);
    m_labels.push_back(label);
    RefreshRow(m_labels.size() - 1);
}

QString LineStateColumn::StateText(const LineStatus &status, bool registered)
{
    if (!registered)
        return QString();
    switch (status.state) {
    case LineState::Open: return tr("已打开");
    case LineState::Retrying:
        return tr("重试中 (自 %1)").arg(QDateTime::fromMSecsSinceEpoch(status.sinceMsecs).toString(QStringLiteral("HH:mm:ss")));
    case LineState::Closed: return tr("已关闭");
    }
    return QString();
}

void LineStateColumn::Refresh()
{
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        RefreshRow(i);
}

void LineStateColumn::RefreshRow(std::size_t i)
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    const QString name = m_meterOfRow(static_cast<int>(i));
    const bool registered = !name.isEmpty() && mgr->HasPort(name);
    const LineStatus status = registered ? mgr->LineStatusOf(name) : LineStatus();
    QLabel *label = m_labels[i];
    label->setText(StateText(status, registered));
    label->setToolTip(status.state == LineState::Retrying ? status.error : QString());
    // Setting a style sheet re-polishes the label even when it is the same one.
    const QString style = status.state == LineState::Retrying ? QLatin1String(kRetryingStyle) : QString();
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}
