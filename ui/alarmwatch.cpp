#include "ui/alarmwatch.h"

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
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        const AlarmFlags done = acknowledged.value(it.key());
        for (AlarmKind kind : kKinds)
            if (IsRaised(it.value(), kind) && !IsRaised(done, kind))
                return RaisedAlarm{it.key(), kind};
    }
    return std::nullopt;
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

void AlarmWatch::Track(const QMap<QString, AlarmFlags> &alarms)
{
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
    // While the pop-up is open it keeps what it shows; the user closes it.
    if (m_warningDialog->isVisible())
        return;
    QMap<QString, AlarmFlags> acknowledged;
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
        acknowledged.insert(it.key(), it.value().acknowledged);
    const std::optional<RaisedAlarm> alarm = FirstAlarm(alarms, acknowledged);
    if (alarm)
        Show(*alarm);
}

void AlarmWatch::Show(const RaisedAlarm &alarm)
{
    m_shown = alarm;
    m_report = AlarmReport();
    m_report.alias = SerialPortMgr::GetInstance()->GetMeterAliases().value(alarm.meter, alarm.meter);
    m_report.kind = alarm.kind;
    m_report.msecs = m_seen.value(alarm.meter).since[IndexOf(alarm.kind)];
    m_report.measured = Measured(alarm.meter, alarm.kind);
    ReadThreshold(alarm.meter);
    m_warningDialog->SetWarningText(AlarmText(m_report));
    // Where the window system activates a window shown anyway, the one being
    // typed in gets the keyboard back.
    QWidget *typing = QApplication::activeWindow();
    m_warningDialog->show();
    m_warningDialog->raise();
    if (typing && typing != m_warningDialog.get())
        typing->activateWindow();
}

// The polling cycle does not read the thresholds; the meter is asked, as the
// threshold dialog does, on the alarm's own meter.
void AlarmWatch::ReadThreshold(const QString &meter)
{
    const int generation = ++m_generation;
    for (const SerialPortMgr::Meter &m : SerialPortMgr::GetInstance()->GetMeters()) {
        if (m.name != meter || !m.line)
            continue;
        m_report.thresholdPending = true;
        m.line->Submit(
            QueryWarningThresholdRequest(), m_warningDialog.get(),
            [this, generation](ExchangeResult result) {
                if (generation != m_generation)
                    return;
                const std::unique_ptr<QueryWarningThresholdResponse> thresholds =
                    TakeResponse<QueryWarningThresholdResponse>(result);
                m_report.thresholdPending = false;
                if (thresholds)
                    m_report.threshold = ThresholdOf(*thresholds, m_report.kind);
                m_warningDialog->SetWarningText(AlarmText(m_report));
            },
            m.endpoint.address);
        return;
    }
}

void AlarmWatch::Acknowledge()
{
    if (!m_shown)
        return;
    const auto it = m_seen.find(m_shown->meter);
    if (it != m_seen.end() && it.value().since[IndexOf(m_shown->kind)] != 0)
        SetRaised(it.value().acknowledged, m_shown->kind, true);
    m_shown.reset();
}

void AlarmWatch::ForgetClosedMeters()
{
    // The registry removed their flags as it closed them.
    const QMap<QString, QString> meters = SerialPortMgr::GetInstance()->GetMeterAliases();
    for (auto it = m_seen.begin(); it != m_seen.end();)
        it = meters.contains(it.key()) ? std::next(it) : m_seen.erase(it);
    if (m_shown && !meters.contains(m_shown->meter)) {
        // Hidden, not acknowledged: nothing is left to acknowledge.
        m_shown.reset();
        ++m_generation;
        m_warningDialog->hide();
    }
}
