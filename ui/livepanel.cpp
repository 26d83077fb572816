#include "ui/livepanel.h"

#include "base/configmgr.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/mainwidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>

namespace {

// Readings of a meter that stopped answering, and its terminal list entry.
const QColor kStaleColour(128, 128, 128);

std::optional<double> Latest(const QString &key)
{
    double value = 0;
    qint64 msecs = 0;
    if (!RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs))
        return std::nullopt;
    return value;
}

// A meter is offline once a cycle reached it without a reply; before any
// cycle nothing is known either way.
bool IsOffline(const QString &port, MeterStatus &status)
{
    return RealtimeDataMgr::GetInstance()->GetMeterStatus(port, status) && !status.online;
}

} // namespace

LivePanel::LivePanel(QListWidget *panel, QLabel *stateLabel, QListWidget *terminalList)
    : m_panel(panel), m_stateLabel(stateLabel), m_terminalList(terminalList)
{
    for (int i = 0; i < m_panel->count(); ++i)
        m_panelColours.append(m_panel->item(i)->foreground());
    m_stateLabel->hide();
}

QStringList LivePanel::PanelTexts(const Values &v)
{
    const auto live = [](const char *source) { return QCoreApplication::translate("QObject", source); };
    const QString unknown = QStringLiteral("--");
    const auto number = [&unknown](const std::optional<double> &value, char format, int precision) {
        return value ? QString::number(*value, format, precision) : unknown;
    };
    const QString energy = v.energy ? QString::number(*v.energy / 1000, 'f', 3) : unknown;
    const QString cost = v.energy ? QString::number(v.price * *v.energy / 1000, 'f', 2) : unknown;
    const QString workTime =
        v.workTime ? live("计时:%1:%2分钟").arg(*v.workTime / 60).arg(*v.workTime % 60, 2, 10, QLatin1Char('0'))
                   : live("计时:%1:%2分钟").arg(unknown, unknown);
    return {
        live("电压:%1V ").arg(number(v.voltage, 'g', 6)),
        live("电流:%1A").arg(number(v.current, 'g', 6)),
        live("电能:%1kW.h").arg(energy),
        live("功率:%1W").arg(number(v.power, 'g', 6)),
        live("功率因数:%1PF").arg(number(v.powerFactor, 'f', 2)),
        live("温度:%1度").arg(v.temperature ? QString::number(static_cast<long long>(*v.temperature)) : unknown),
        workTime,
        live("单价:%1元").arg(QString::number(v.price, 'f', 2)),
        live("电费:%1元").arg(cost),
        live("频率:%1HZ").arg(number(v.frequency, 'f', 1)),
    };
}

// The offline texts are the main window's in the catalogues.
QString LivePanel::OfflineText(qint64 lastReplyMsecs, const QDateTime &now)
{
    if (lastReplyMsecs <= 0)
        return MainWidget::tr("离线 (尚无读数)");
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(lastReplyMsecs).toLocalTime();
    const bool today = last.date() == now.toLocalTime().date();
    return MainWidget::tr("离线 (最后读数 %1)")
        .arg(last.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void LivePanel::ApplyFontSize()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values || values->fontSize == m_panel->font().pointSize())
        return;
    QFont font = m_panel->font();
    font.setPointSize(values->fontSize);
    m_panel->setFont(font);
    m_panel->update();
}

void LivePanel::RefreshPanel()
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (port.isEmpty()) {
        m_stateLabel->hide();
        return;
    }

    Values v;
    v.voltage = Latest(port + QStringLiteral("_V"));
    v.current = Latest(port + QStringLiteral("_I"));
    v.power = Latest(port + QStringLiteral("_P"));
    v.energy = Latest(port + QStringLiteral("_E"));
    MeterStatus status;
    const bool offline = IsOffline(port, status);
    v.workTime = status.workTime;
    v.powerFactor = status.powerFactor;
    v.frequency = status.frequency;
    v.temperature = status.temperature;
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        v.price = values->price;

    // Offline, the last readings stay, greyed, under the time they were taken.
    const QDateTime now = QDateTime::currentDateTime();
    m_stateLabel->setText(offline ? OfflineText(status.lastReplyMsecs, now) : QString());
    m_stateLabel->setVisible(offline);
    const QStringList texts = PanelTexts(v);
    if (m_panel->count() != kPanelItemCount || m_panelColours.size() != kPanelItemCount)
        return;
    for (int i = 0; i < kPanelItemCount; ++i) {
        m_panel->item(i)->setText(texts.at(i));
        m_panel->item(i)->setForeground(offline ? QBrush(kStaleColour) : m_panelColours.at(i));
    }
}

void LivePanel::RefreshTerminalList()
{
    for (int row = 0; row < m_terminalList->count(); ++row) {
        QListWidgetItem *item = m_terminalList->item(row);
        const QString port = item->data(kPortRole).toString();
        if (port.isEmpty())
            continue;
        const QString alias = item->data(kAliasRole).toString();
        MeterStatus status;
        const bool offline = IsOffline(port, status);
        item->setText(offline ? MainWidget::tr("%1 (离线)").arg(alias) : alias);
        item->setToolTip(offline ? OfflineText(status.lastReplyMsecs, QDateTime::currentDateTime()) : QString());
        // No foreground of its own when online: the list's style colours it.
        item->setData(Qt::ForegroundRole, offline ? QVariant(QBrush(kStaleColour)) : QVariant());
    }
}
