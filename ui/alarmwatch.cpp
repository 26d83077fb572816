#include "ui/alarmwatch.h"

#include "data/alarmlog.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "ui/mainwidget.h"
#include "ui/quantityformat.h"
#include "ui/warningdialog.h"

#include <QApplication>
#include <QDateTime>

#include <algorithm>

namespace {

constexpr std::array<AlarmKind, 6> kKinds{AlarmKind::OverVoltage,     AlarmKind::OverCurrent,
                                          AlarmKind::OverPower,       AlarmKind::OverEnergy,
                                          AlarmKind::OverTemperature, AlarmKind::OverWorkTime};

std::size_t IndexOf(AlarmKind kind)
{
    return static_cast<std::size_t>(kind);
}

// Each alarm's flag, in the order of AlarmKind.
constexpr std::array<bool AlarmFlags::*, 6> kFlags{&AlarmFlags::overVoltage,    &AlarmFlags::overCurrent,
                                                   &AlarmFlags::overPower,      &AlarmFlags::overEnergy,
                                                   &AlarmFlags::overTemperature, &AlarmFlags::overWorkTime};

void SetRaised(AlarmFlags &f, AlarmKind kind, bool raised)
{
    f.*kFlags[IndexOf(kind)] = raised;
}

ShownQuantity QuantityOf(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::OverVoltage: return ShownQuantity::Voltage;
    case AlarmKind::OverCurrent: return ShownQuantity::Current;
    case AlarmKind::OverPower: return ShownQuantity::Power;
    case AlarmKind::OverEnergy: return ShownQuantity::Energy;
    case AlarmKind::OverTemperature: return ShownQuantity::Temperature;
    case AlarmKind::OverWorkTime: return ShownQuantity::WorkTime;
    }
    return ShownQuantity::Voltage;
}

std::optional<double> Latest(const QString &meter, Quantity quantity)
{
    double value = 0;
    qint64 msecs = 0;
    if (!RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(meter, quantity), value, msecs))
        return std::nullopt;
    return value;
}

// What the polling cycle last stored of the alarm's quantity.
std::optional<double> Measured(const QString &meter, AlarmKind kind)
{
    MeterStatus status;
    const bool known = RealtimeDataMgr::GetInstance()->GetMeterStatus(meter, status);
    switch (kind) {
    case AlarmKind::OverVoltage: return Latest(meter, Quantity::Voltage);
    case AlarmKind::OverCurrent: return Latest(meter, Quantity::Current);
    case AlarmKind::OverPower: return Latest(meter, Quantity::Power);
    case AlarmKind::OverEnergy: {
        const std::optional<double> count = Latest(meter, Quantity::Energy);
        return count ? std::optional<double>(*count / 1000) : std::nullopt;
    }
    case AlarmKind::OverTemperature: return known ? status.temperature : std::nullopt;
    case AlarmKind::OverWorkTime:
        return known && status.workTime ? std::optional<double>(*status.workTime) : std::nullopt;
    }
    return std::nullopt;
}

double ThresholdOf(const QueryWarningThresholdResponse &t, AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::OverVoltage: return t.GetVoltage();
    case AlarmKind::OverCurrent: return t.GetCurrent();
    case AlarmKind::OverPower: return t.GetPower();
    case AlarmKind::OverEnergy: return t.GetEnergy();
    case AlarmKind::OverTemperature: return t.GetTemperature();
    case AlarmKind::OverWorkTime: return t.GetWorkTimeMinutes();
    }
    return 0;
}

} // namespace

void KeepThresholds(const QString &meterName, const QueryWarningThresholdResponse &t)
{
    MeterThresholds kept;
    kept.voltage = t.GetVoltage();
    kept.current = t.GetCurrent();
    kept.power = t.GetPower();
    kept.energy = t.GetEnergy();
    kept.temperature = t.GetTemperature();
    kept.workTime = t.GetWorkTimeMinutes();
    RealtimeDataMgr::GetInstance()->SetMeterThresholds(meterName, kept);
}

AlarmWatch::AlarmWatch() : m_warningDialog(std::make_unique<WarningDialog>())
{
    // Closed by its button, the window's close or Esc: each ends in finished.
    QObject::connect(m_warningDialog.get(), &QDialog::finished, m_warningDialog.get(), [this] { Acknowledge(); });
}

AlarmWatch::~AlarmWatch() = default;

bool AlarmWatch::IsRaised(const AlarmFlags &f, AlarmKind kind)
{
    return f.*kFlags[IndexOf(kind)];
}

std::optional<RaisedAlarm> AlarmWatch::FirstAlarm(const QMap<QString, AlarmFlags> &alarms,
                                                  const QMap<QString, AlarmFlags> &acknowledged)
{
    const QList<RaisedAlarm> all = UnacknowledgedAlarms(alarms, acknowledged);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

QList<RaisedAlarm> AlarmWatch::UnacknowledgedAlarms(const QMap<QString, AlarmFlags> &alarms,
                                                    const QMap<QString, AlarmFlags> &acknowledged)
{
    QList<RaisedAlarm> raised;
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        const AlarmFlags done = acknowledged.value(it.key());
        for (AlarmKind kind : kKinds)
            if (IsRaised(it.value(), kind) && !IsRaised(done, kind))
                raised.append(RaisedAlarm{it.key(), kind});
    }
    return raised;
}

// The texts are the main window's in the catalogues.
QString AlarmWatch::AlarmMessage(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::OverVoltage: return MainWidget::tr("过压");
    case AlarmKind::OverCurrent: return MainWidget::tr("过流");
    case AlarmKind::OverPower: return MainWidget::tr("超过功率报警设定值");
    case AlarmKind::OverEnergy: return MainWidget::tr("超过电能报警设定值");
    case AlarmKind::OverTemperature: return MainWidget::tr("超过温度报警设定值");
    case AlarmKind::OverWorkTime: return MainWidget::tr("超过延时设定值");
    }
    return QString();
}

QString AlarmWatch::FormatAlarmValue(AlarmKind kind, std::optional<double> value)
{
    return FormatQuantity(QuantityOf(kind), value);
}

QString AlarmWatch::AlarmText(const AlarmReport &r)
{
    const ShownQuantity quantity = QuantityOf(r.kind);
    const QString threshold = r.threshold        ? FormatQuantity(quantity, r.threshold)
                              : r.thresholdPending ? MainWidget::tr("读取中")
                                                   : MainWidget::tr("未知");
    const QString time = QDateTime::fromMSecsSinceEpoch(r.msecs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return MainWidget::tr("电能表:%1 %2").arg(r.alias, AlarmMessage(r.kind)) + QLatin1Char('\n') +
           MainWidget::tr("时间:%1").arg(time) + QLatin1Char('\n') +
           MainWidget::tr("测量值:%1  报警值:%2").arg(FormatQuantity(quantity, r.measured), threshold);
}

QMap<QString, AlarmWatch::Seen> AlarmWatch::Remembered(const QStringList &meters)
{
    QMap<QString, Seen> seen;
    for (const QString &meter : meters)
        seen.insert(meter, Seen());
    QList<AlarmRecord> open;
    AlarmFilter filter;
    filter.meter = meters.size() == 1 ? meters.first() : QString();
    filter.openOnly = true;
    filter.limit = -1;
    if (!EnergyDbMgr::GetInstance()->GetAlarmRecords(filter, open))
        return seen;
    // Oldest first: of two of a kind the later counts.
    std::reverse(open.begin(), open.end());
    for (const AlarmRecord &r : qAsConst(open)) {
        auto found = seen.find(r.meter);
        if (r.kind < 0 || found == seen.end())
            continue;
        const AlarmKind kind = kKinds[static_cast<std::size_t>(r.kind)];
        found->since[IndexOf(kind)] = r.raised;
        if (r.acknowledged != 0)
            SetRaised(found->acknowledged, kind, true);
    }
    return seen;
}

void AlarmWatch::Track(const QMap<QString, AlarmFlags> &alarms)
{
    QStringList unseen;
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        if (!m_seen.contains(it.key()))
            unseen << it.key();
    }
    if (!unseen.isEmpty()) {
        const QMap<QString, Seen> remembered = Remembered(unseen);
        for (auto it = remembered.cbegin(); it != remembered.cend(); ++it)
            m_seen.insert(it.key(), it.value());
    }
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        Seen &seen = m_seen[it.key()];
        MeterStatus status;
        const bool known = RealtimeDataMgr::GetInstance()->GetMeterStatus(it.key(), status);
        const qint64 now = known && status.lastReplyMsecs > 0 ? status.lastReplyMsecs
                                                              : QDateTime::currentMSecsSinceEpoch();
        for (AlarmKind kind : kKinds) {
            const std::size_t i = IndexOf(kind);
            if (!IsRaised(it.value(), kind)) {
                seen.since[i] = 0;
                SetRaised(seen.acknowledged, kind, false);
            } else if (seen.since[i] == 0) {
                seen.since[i] = now;
            }
        }
    }
}

void AlarmWatch::CheckAlarms()
{
    QMap<QString, AlarmFlags> alarms;
    // Only registered meters have flags: the registry removes a meter's as it closes it.
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    Track(alarms);
    QMap<QString, AlarmFlags> acknowledged;
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
        acknowledged.insert(it.key(), it.value().acknowledged);
    // While the pop-up is open it keeps what it lists, and takes new alarms
    // in; one hidden without being closed starts afresh.
    if (!m_warningDialog->isVisible()) {
        m_shown.clear();
        m_reports.clear();
        ++m_generation;
    }
    if (!List(UnacknowledgedAlarms(alarms, acknowledged)))
        return;
    ShowText();
    if (!m_warningDialog->isVisible()) {
        // Where the window system activates a window shown anyway, the one
        // being typed in gets the keyboard back.
        QWidget *typing = QApplication::activeWindow();
        m_warningDialog->show();
        if (typing && typing != m_warningDialog.get())
            typing->activateWindow();
    }
    m_warningDialog->raise();
    if (m_notify)
        m_notify(m_warningDialog->WarningText());
}

bool AlarmWatch::List(const QList<RaisedAlarm> &alarms)
{
    const QMap<QString, QString> aliases = SerialPortMgr::GetInstance()->GetMeterAliases();
    QStringList asked;
    for (const RaisedAlarm &alarm : alarms) {
        const bool listed = std::any_of(m_shown.cbegin(), m_shown.cend(), [&alarm](const RaisedAlarm &a) {
            return a.meter == alarm.meter && a.kind == alarm.kind;
        });
        if (listed)
            continue;
        AlarmReport report;
        report.alias = aliases.value(alarm.meter, alarm.meter);
        report.kind = alarm.kind;
        report.msecs = m_seen.value(alarm.meter).since[IndexOf(alarm.kind)];
        report.measured = Measured(alarm.meter, alarm.kind);
        m_shown.append(alarm);
        m_reports.append(report);
        if (!asked.contains(alarm.meter))
            asked.append(alarm.meter);
    }
    for (const QString &meter : qAsConst(asked))
        ReadThreshold(meter);
    return !asked.isEmpty();
}

void AlarmWatch::ShowText()
{
    QStringList texts;
    for (const AlarmReport &report : qAsConst(m_reports))
        texts.append(AlarmText(report));
    m_warningDialog->SetWarningText(texts.join(QStringLiteral("\n\n")));
}

// The polling cycle does not read the thresholds; the meter is asked, as the
// threshold dialog does, on the alarm's own meter.
void AlarmWatch::ReadThreshold(const QString &meter)
{
    const int generation = m_generation;
    for (const SerialPortMgr::Meter &m : SerialPortMgr::GetInstance()->GetMeters()) {
        if (m.name != meter || !m.line)
            continue;
        for (int i = 0; i < m_shown.size(); ++i)
            if (m_shown[i].meter == meter && !m_reports[i].threshold)
                m_reports[i].thresholdPending = true;
        m.line->Submit(
            QueryWarningThresholdRequest(), m_warningDialog.get(),
            [this, generation, meter](ExchangeResult result) {
                if (generation != m_generation)
                    return;
                const std::unique_ptr<QueryWarningThresholdResponse> thresholds =
                    TakeResponse<QueryWarningThresholdResponse>(result);
                if (thresholds)
                    KeepThresholds(meter, *thresholds);
                for (int i = 0; i < m_shown.size(); ++i) {
                    if (m_shown[i].meter != meter || !m_reports[i].thresholdPending)
                        continue;
                    m_reports[i].thresholdPending = false;
                    if (!thresholds)
                        continue;
                    m_reports[i].threshold = ThresholdOf(*thresholds, m_reports[i].kind);
                    EnergyDbMgr::GetInstance()->SetAlarmThreshold(meter, static_cast<int>(m_shown[i].kind),
                                                                  *m_reports[i].threshold);
                }
                ShowText();
            },
            m.endpoint.address);
        return;
    }
}

void AlarmWatch::Acknowledge()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const RaisedAlarm &alarm : qAsConst(m_shown)) {
        const auto it = m_seen.find(alarm.meter);
        if (it == m_seen.end() || it.value().since[IndexOf(alarm.kind)] == 0)
            continue;
        SetRaised(it.value().acknowledged, alarm.kind, true);
        EnergyDbMgr::GetInstance()->AcknowledgeAlarm(alarm.meter, static_cast<int>(alarm.kind), now);
    }
    m_shown.clear();
    m_reports.clear();
    ++m_generation;
}

void AlarmWatch::ForgetClosedMeters()
{
    // The registry removed their flags as it closed them.
    const QMap<QString, QString> meters = SerialPortMgr::GetInstance()->GetMeterAliases();
    for (auto it = m_seen.begin(); it != m_seen.end();)
        it = meters.contains(it.key()) ? std::next(it) : m_seen.erase(it);
    // Their alarms leave the list unacknowledged: nothing is left to acknowledge.
    bool changed = false;
    for (int i = m_shown.size() - 1; i >= 0; --i) {
        if (meters.contains(m_shown[i].meter))
            continue;
        m_shown.removeAt(i);
        m_reports.removeAt(i);
        changed = true;
    }
    if (!changed)
        return;
    if (m_shown.isEmpty()) {
        ++m_generation;
        m_warningDialog->hide();
    } else {
        ShowText();
    }
}
