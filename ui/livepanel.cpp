#include "ui/livepanel.h"

#include "base/configmgr.h"
#include "data/daynumber.h"
#include "data/periodenergy.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui/mainwidget.h"
#include "ui/quantityformat.h"
#include "ui/tariffnames.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QStyle>

#include <algorithm>

namespace {

// Light enough to stay readable on the panel's dark background.
const QColor kStaleColour(160, 160, 160);
// As the alarm pop-up writes, readable on the list's dark ground.
const QColor kAlarmColour(255, 120, 120);

// The newest value of the curve; `newest` becomes its time when later.
std::optional<double> Latest(const QString &key, qint64 &newest)
{
    double value = 0;
    qint64 msecs = 0;
    if (!RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs))
        return std::nullopt;
    newest = std::max(newest, msecs);
    return value;
}

// A meter is offline once a cycle reached it without a reply; before any
// cycle nothing is known either way.
bool IsOffline(const QString &port, MeterStatus &status)
{
    return RealtimeDataMgr::GetInstance()->GetMeterStatus(port, status) && !status.online;
}

// The meter's cost so far today by its tariff plan; none without a plan.
std::optional<qint64> TodayCostCents(const QString &port)
{
    if (!HasTariffPlan(port))
        return std::nullopt;
    const int today = CurrentDayNumber();
    QList<DayPeriods> days;
    if (!ReadDayPeriods(port, today, today, days))
        return std::nullopt;
    return days.isEmpty() ? 0 : days.first().costCents;
}

} // namespace

void LivePanel::KeepMeasured(const MeterProfile &profile, Values &v)
{
    const auto keep = [&profile](ProfileQuantity quantity, auto &value) {
        if (!profile.Has(quantity))
            value.reset();
    };
    keep(ProfileQuantity::Voltage, v.voltage);
    keep(ProfileQuantity::Current, v.current);
    keep(ProfileQuantity::Power, v.power);
    keep(ProfileQuantity::Energy, v.energy);
    keep(ProfileQuantity::Energy, v.todayCostCents);
    keep(ProfileQuantity::PowerFactor, v.powerFactor);
    keep(ProfileQuantity::Temperature, v.temperature);
    keep(ProfileQuantity::WorkTime, v.workTime);
    keep(ProfileQuantity::Frequency, v.frequency);
}

LivePanel::LivePanel(QListWidget *panel, QLabel *stateLabel, QListWidget *terminalList)
    : m_panel(panel), m_stateLabel(stateLabel), m_terminalList(terminalList)
{
    for (int i = 0; i < m_panel->count(); ++i)
        m_panelColours.append(m_panel->item(i)->foreground());
    m_stateLabel->hide();
    // Entries fit the list's width rather than scroll out of it.
    m_terminalList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FitPanelWidth();
}

// The texts are the main window's in the catalogues.
QStringList LivePanel::PanelTexts(const Values &v)
{
    const auto shown = [](ShownQuantity quantity, std::optional<double> value) {
        return FormatQuantity(quantity, value);
    };
    const auto kwh = [](std::optional<double> count) {
        return count ? std::optional<double>(*count / 1000) : std::nullopt;
    };
    const std::optional<double> workTime =
        v.workTime ? std::optional<double>(*v.workTime) : std::nullopt;
    const QString cost =
        v.energy ? QString::number(v.price * *v.energy / 1000, 'f', 2) : QStringLiteral("--");
    // With a plan, today's cost by it above the lifetime cost, in place of the single price.
    const QString price = v.todayCostCents ? TariffText("今日电费:%1元").arg(CentsText(*v.todayCostCents))
                                           : MainWidget::tr("单价:%1元").arg(QString::number(v.price, 'f', 2));
    return {
        MainWidget::tr("电压:%1").arg(shown(ShownQuantity::Voltage, v.voltage)),
        MainWidget::tr("电流:%1").arg(shown(ShownQuantity::Current, v.current)),
        MainWidget::tr("电能:%1").arg(shown(ShownQuantity::Energy, kwh(v.energy))),
        MainWidget::tr("功率:%1").arg(shown(ShownQuantity::Power, v.power)),
        MainWidget::tr("功率因数:%1").arg(shown(ShownQuantity::PowerFactor, v.powerFactor)),
        MainWidget::tr("温度:%1").arg(shown(ShownQuantity::Temperature, v.temperature)),
        MainWidget::tr("计时:%1").arg(shown(ShownQuantity::WorkTime, workTime)),
        price,
        MainWidget::tr("电费:%1元").arg(cost),
        MainWidget::tr("频率:%1").arg(shown(ShownQuantity::Frequency, v.frequency)),
    };
}

QColor LivePanel::StaleColour()
{
    return kStaleColour;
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
    FitPanelWidth();
    m_panel->update();
}

// Wide enough for values as large as a meter commonly shows, so a narrow
// window takes its room from the curves rather than cut a value; at a large
// font the panel scrolls instead of pushing the window past the screen.
void LivePanel::FitPanelWidth()
{
    constexpr int kMostWidth = 420;
    Values large;
    large.voltage = 888.8;
    large.current = 88.888;
    large.energy = 88888888;
    large.power = 88888.8;
    large.powerFactor = 0.88;
    large.temperature = 88;
    large.workTime = 88 * 60 + 58;
    large.price = 88.88;
    large.frequency = 88.8;
    const QFontMetrics metrics(m_panel->font());
    int widest = 0;
    QStringList texts = PanelTexts(large);
    large.todayCostCents = 888888;
    texts << PanelTexts(large).at(7);
    for (const QString &text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The item's margins and the frame.
    const int width = widest + metrics.averageCharWidth() + 2 * m_panel->frameWidth();
    m_panel->setMinimumWidth(std::min(width, kMostWidth));
}

QString LivePanel::StateText(bool offline, qint64 lastReplyMsecs, qint64 storedMsecs, const QDateTime &now)
{
    if (lastReplyMsecs > 0 || storedMsecs <= 0)
        return offline ? OfflineText(lastReplyMsecs, now) : QString();
    // Readings kept from an earlier run: never as fresh as this run's.
    const QString time = QDateTime::fromMSecsSinceEpoch(storedMsecs).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
    return offline ? MainWidget::tr("离线 (最后读数 %1)").arg(time) : MainWidget::tr("最后读数 %1").arg(time);
}

void LivePanel::RefreshPanel()
{
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    Values v;
    if (const ConfigValues *values = ConfigMgr::GetInstance()->GetValues())
        v.price = values->price;
    // No meter left: nothing of a closed one stays.
    if (port.isEmpty()) {
        m_stateLabel->hide();
        ShowTexts(PanelTexts(v), false);
        return;
    }

    qint64 newest = 0;
    v.voltage = Latest(port + QStringLiteral("_V"), newest);
    v.current = Latest(port + QStringLiteral("_I"), newest);
    v.power = Latest(port + QStringLiteral("_P"), newest);
    v.energy = Latest(port + QStringLiteral("_E"), newest);
    MeterStatus status;
    const bool known = RealtimeDataMgr::GetInstance()->GetMeterStatus(port, status);
    const bool offline = known && !status.online;
    v.workTime = status.workTime;
    v.powerFactor = status.powerFactor;
    v.frequency = status.frequency;
    v.temperature = status.temperature;
    v.todayCostCents = TodayCostCents(port);
    // What the meter's model does not measure is no reading, whatever the curves kept.
    if (const std::shared_ptr<const MeterProfile> profile = SerialPortMgr::GetInstance()->GetProfile(port))
        KeepMeasured(*profile, v);

    // Offline, or not answered yet in this run, the last readings stay,
    // greyed, under the time they were taken.
    const QString state = StateText(offline, status.lastReplyMsecs, newest, QDateTime::currentDateTime());
    m_stateLabel->setText(state);
    m_stateLabel->setVisible(!state.isEmpty());
    ShowTexts(PanelTexts(v), !state.isEmpty());
}

void LivePanel::ShowTexts(const QStringList &texts, bool stale)
{
    if (m_panel->count() != kPanelItemCount || m_panelColours.size() != kPanelItemCount)
        return;
    for (int i = 0; i < kPanelItemCount; ++i) {
        m_panel->item(i)->setText(texts.at(i));
        m_panel->item(i)->setForeground(stale ? QBrush(kStaleColour) : m_panelColours.at(i));
    }
}

void LivePanel::RefreshTerminalList()
{
    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    const QFontMetrics metrics = m_terminalList->fontMetrics();
    // The width the item's text gets: the view's own margins off its viewport.
    const int room = m_terminalList->viewport()->width() -
                     2 * (m_terminalList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_terminalList) + 1);
    // Hundreds of entries are measured and elided only when what they show changed.
    const QDateTime now = QDateTime::currentDateTime();
    const QString drawnWith = QStringLiteral("%1|%2|%3").arg(room).arg(m_terminalList->font().key(), now.date().toString(Qt::ISODate));
    for (int row = 0; row < m_terminalList->count(); ++row) {
        QListWidgetItem *item = m_terminalList->item(row);
        const QString port = item->data(kPortRole).toString();
        if (port.isEmpty())
            continue;
        const QString alias = item->data(kAliasRole).toString();
        MeterStatus status;
        const bool offline = IsOffline(port, status);
        // An alarm is marked by its text, the colour only beside it.
        const bool alarming = !offline && alarms.value(port).Any();
        const QString shownFrom = QStringLiteral("%1|%2|%3|%4|%5")
                                      .arg(drawnWith, alias)
                                      .arg(offline ? 1 : 0)
                                      .arg(alarming ? 1 : 0)
                                      .arg(offline ? status.lastReplyMsecs : 0);
        if (item->data(kShownRole).toString() == shownFrom)
            continue;
        item->setData(kShownRole, shownFrom);
        const QString format = offline    ? MainWidget::tr("%1 (离线)")
                               : alarming ? MainWidget::tr("%1 (报警)")
                                          : QStringLiteral("%1");
        const QString full = format.arg(alias);
        const int fullWidth = metrics.horizontalAdvance(full);
        const bool cut = fullWidth > room;
        // A long alias gives way in its middle, never the mark; the tooltip has it whole.
        item->setText(cut ? format.arg(metrics.elidedText(
                                alias, Qt::ElideMiddle, std::max(0, room - (fullWidth - metrics.horizontalAdvance(alias)))))
                          : full);
        const QString whole = cut ? full : QString();
        item->setToolTip(offline ? (cut ? whole + QLatin1Char('\n') : QString()) +
                                       OfflineText(status.lastReplyMsecs, now)
                                 : whole);
        // No foreground of its own when online: the list's style colours it.
        item->setData(Qt::ForegroundRole, offline    ? QVariant(QBrush(kStaleColour))
                                          : alarming ? QVariant(QBrush(kAlarmColour))
                                                     : QVariant());
    }
}
