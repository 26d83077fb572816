#include "ui/overviewmodel.h"

#include "data/alarmlog.h"
#include "data/daynumber.h"
#include "data/serieskey.h"
#include "serial/serialportmgr.h"
#include "ui/alarmwatch.h"
#include "ui/livepanel.h"
#include "ui/quantityformat.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

namespace {

std::optional<double> Latest(RealtimeDataMgr *store, const QString &meter, Quantity quantity)
{
    double value = 0;
    qint64 msecs = 0;
    if (!store->GetLatest(SeriesKey(meter, quantity), value, msecs))
        return std::nullopt;
    return value;
}

QVariant Sortable(const std::optional<double> &value)
{
    // Unknown values sort below every known one.
    return value ? QVariant(*value) : QVariant(-1e300);
}

} // namespace

OverviewModel::OverviewModel(QObject *parent) : QAbstractTableModel(parent) {}

void OverviewModel::Refresh(qint64 nowMsecs)
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    QMap<QString, AlarmFlags> alarms;
    store->GetAlarmFlags(alarms);
    const int today = DayNumberOfMsecs(nowMsecs);
    QVector<Row> rows;
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters()) {
        Row row;
        row.meter = meter.name;
        row.alias = meter.alias;
        row.line = meter.endpoint.LineName();
        row.address = meter.endpoint.address;
        row.profile = meter.endpoint.profile;
        MeterStatus status;
        const bool known = store->GetMeterStatus(meter.name, status);
        QStringList raised;
        const AlarmFlags flags = alarms.value(meter.name);
        for (int kind = 0; kind < kAlarmKindCount; ++kind)
            if (IsAlarmRaised(flags, kind))
                raised << AlarmWatch::AlarmMessage(AlarmKind(kind));
        row.alarms = raised.join(tr("、"));
        if (!known)
            row.state = MeterState::NeverRead;
        else if (!status.online)
            row.state = MeterState::Offline;
        else
            row.state = raised.isEmpty() ? MeterState::Online : MeterState::Alarm;
        row.lastReplyMsecs = status.lastReplyMsecs;
        row.voltage = Latest(store, meter.name, Quantity::Voltage);
        row.current = Latest(store, meter.name, Quantity::Current);
        row.power = Latest(store, meter.name, Quantity::Power);
        if (const std::optional<double> count = Latest(store, meter.name, Quantity::Energy))
            row.counterKwh = *count / 1000;
        if (status.dayEnergy && status.dayEnergyDay == today)
            row.dayEnergyKwh = *status.dayEnergy / 1000.0;
        // The line's own counts where it kept them, else the cycle's.
        const MeterStatistics line = SerialPortMgr::GetInstance()->MeterStatistics(meter.name);
        if (line.requests > 0)
            row.errorRate = 100.0 * static_cast<double>(line.timeouts + line.crcErrors + line.exceptions) /
                            static_cast<double>(line.requests);
        else if (status.requests > 0)
            row.errorRate = 100.0 * static_cast<double>(status.failures) / static_cast<double>(status.requests);
        rows.append(row);
    }
    SetRows(rows, nowMsecs);
}

void OverviewModel::SetRows(const QVector<Row> &rows, qint64 nowMsecs)
{
    m_now = nowMsecs;
    bool sameMeters = rows.size() == m_rows.size();
    for (int i = 0; sameMeters && i < rows.size(); ++i)
        sameMeters = rows[i].meter == m_rows[i].meter;
    if (!sameMeters) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    m_rows = rows;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, ColumnCount - 1));
}

QString OverviewModel::AgeText(qint64 lastMsecs, qint64 nowMsecs)
{
    if (lastMsecs <= 0)
        return QStringLiteral("--");
    const qint64 seconds = std::max<qint64>(0, (nowMsecs - lastMsecs) / 1000);
    if (seconds < 60)
        return tr("%1 秒").arg(seconds);
    if (seconds < 3600)
        return tr("%1 分").arg(seconds / 60);
    if (seconds < 86400)
        return tr("%1 小时").arg(seconds / 3600);
    return tr("%1 天").arg(seconds / 86400);
}

QString OverviewModel::StateText(const Row &row) const
{
    switch (row.state) {
    case MeterState::Online: return tr("在线");
    case MeterState::Alarm: return tr("报警:%1").arg(row.alarms);
    case MeterState::Offline:
        return row.lastReplyMsecs > 0 ? LivePanel::OfflineText(row.lastReplyMsecs, QDateTime::fromMSecsSinceEpoch(m_now))
                                      : tr("离线");
    case MeterState::NeverRead: return tr("未读取");
    }
    return QString();
}

int OverviewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int OverviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OverviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows[index.row()];
    const int column = index.column();
    if (role == kMeterRole)
        return row.meter;
    if (role == Qt::ForegroundRole && column == State) {
        // Beside the state's text, never instead of it.
        switch (row.state) {
        case MeterState::Online: return QBrush(QColor(40, 140, 60));
        case MeterState::Alarm: return QBrush(QColor(200, 40, 40));
        case MeterState::Offline: return QBrush(QColor(150, 110, 20));
        case MeterState::NeverRead: return QVariant();
        }
    }
    if (role == Qt::TextAlignmentRole && column >= Voltage)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (column) {
        case Alias: return row.alias;
        case Line: return row.line;
        case Address: return row.address;
        case Profile: return row.profile;
        case State: return StateText(row);
        case Age: return AgeText(row.lastReplyMsecs, m_now);
        case Voltage: return FormatQuantity(ShownQuantity::Voltage, row.voltage);
        case Current: return FormatQuantity(ShownQuantity::Current, row.current);
        case Power: return FormatQuantity(ShownQuantity::Power, row.power);
        case DayEnergy: return FormatQuantity(ShownQuantity::Energy, row.dayEnergyKwh);
        case Counter: return FormatQuantity(ShownQuantity::Energy, row.counterKwh);
        case ErrorRate: return row.errorRate ? QStringLiteral("%1 %").arg(*row.errorRate, 0, 'f', 1) : QStringLiteral("--");
        default: return QVariant();
        }
    }
    if (role == kSortRole) {
        switch (column) {
        case Alias: return row.alias;
        case Line: return row.line;
        case Address: return row.address;
        case Profile: return row.profile;
        case State: return static_cast<int>(row.state);
        // Oldest reading first when sorted ascending by age; never read sorts as oldest.
        case Age: return row.lastReplyMsecs > 0 ? QVariant(m_now - row.lastReplyMsecs) : QVariant(qint64(1) << 62);
        case Voltage: return Sortable(row.voltage);
        case Current: return Sortable(row.current);
        case Power: return Sortable(row.power);
        case DayEnergy: return Sortable(row.dayEnergyKwh);
        case Counter: return Sortable(row.counterKwh);
        case ErrorRate: return Sortable(row.errorRate);
        default: return QVariant();
        }
    }
    return QVariant();
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Alias: return tr("别名");
    case Line: return tr("线路");
    case Address: return tr("地址");
    case Profile: return tr("型号");
    case State: return tr("状态");
    case Age: return tr("读数时间");
    case Voltage: return tr("电压");
    case Current: return tr("电流");
    case Power: return tr("功率");
    case DayEnergy: return tr("今日电能");
    case Counter: return tr("电能计数");
    case ErrorRate: return tr("错误率");
    default: return QVariant();
    }
}
