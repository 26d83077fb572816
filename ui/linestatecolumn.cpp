#include "ui/linestatecolumn.h"

#include "serial/serialportmgr.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>

LineStateColumn::LineStateColumn(QGridLayout *grid, const QString &header, int rows,
                                 std::function<QString(int)> meterOfRow, QObject *parent)
    : QObject(parent), m_meterOfRow(std::move(meterOfRow))
{
    const int column = grid->columnCount();
    grid->addWidget(new QLabel(header), 0, column);
    for (int i = 0; i < rows; ++i) {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("lineState%1").arg(column * 100 + i + 1));
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(tr("重试中 (自 00:00:00)")));
        grid->addWidget(label, i + 1, column);
        m_labels.push_back(label);
    }
    connect(&m_timer, &QTimer::timeout, this, &LineStateColumn::Refresh);
    m_timer.start(kRefreshMs);
    Refresh();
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
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        const QString name = m_meterOfRow(static_cast<int>(i));
        const bool registered = !name.isEmpty() && mgr->HasPort(name);
        const LineStatus status = registered ? mgr->LineStatusOf(name) : LineStatus();
        QLabel *label = m_labels[i];
        label->setText(StateText(status, registered));
        label->setToolTip(status.state == LineState::Retrying ? status.error : QString());
        label->setStyleSheet(status.state == LineState::Retrying ? QStringLiteral("color: #d9534f;") : QString());
    }
}
