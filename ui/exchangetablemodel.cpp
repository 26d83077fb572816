#include "ui/exchangetablemodel.h"

#include <QColor>
#include <QDateTime>

#include <iterator>

ExchangeTableModel::ExchangeTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void ExchangeTableModel::Append(std::vector<ExchangeRecord> records)
{
    if (records.empty())
        return;
    // More than fit: only the newest of the batch.
    if (records.size() > static_cast<std::size_t>(kMostRows))
        records.erase(records.begin(), records.end() - kMostRows);
    const int overflow = static_cast<int>(m_rows.size() + records.size()) - kMostRows;
    if (overflow > 0) {
        beginRemoveRows(QModelIndex(), 0, overflow - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + overflow);
        endRemoveRows();
    }
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(records.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    endInsertRows();
}

void ExchangeTableModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString ExchangeTableModel::ResultText(const ExchangeRecord &record)
{
    QString text;
    switch (record.verdict) {
    case ExchangeVerdict::Ok: text = tr("正常"); break;
    case ExchangeVerdict::Timeout: text = tr("超时"); break;
    case ExchangeVerdict::CrcError: text = tr("CRC错误"); break;
    case ExchangeVerdict::Exception: text = tr("异常 %1").arg(record.exceptionCode); break;
    case ExchangeVerdict::WrongAddressOrFunction: text = tr("地址/功能码错误"); break;
    case ExchangeVerdict::LateReply: text = tr("迟到的回复"); break;
    case ExchangeVerdict::DroppedBytes: return tr("丢弃字节 %1").arg(record.droppedBytes);
    }
    if (record.droppedBytes > 0)
        text += QStringLiteral(", ") + tr("丢弃字节 %1").arg(record.droppedBytes);
    return text;
}

QString ExchangeTableModel::TimeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

int ExchangeTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ExchangeTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ExchangeTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const ExchangeRecord &record = Record(index.row());
    if (role == Qt::ForegroundRole && index.column() == kResult && record.verdict != ExchangeVerdict::Ok)
        return QColor(Qt::red);
    if (role == Qt::ToolTipRole && index.column() == kTime)
        return TimeText(record.msecs);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case kTime: return QDateTime::fromMSecsSinceEpoch(record.msecs).toString(QStringLiteral("HH:mm:ss.zzz"));
    case kLine: return record.line;
    case kAddress: return record.address;
    case kRequest: return HexBytes(record.request);
    case kReply: return HexBytes(record.reply);
    case kLatency:
        return record.verdict == ExchangeVerdict::DroppedBytes ? QVariant() : QVariant(record.latencyMs);
    case kResult: return ResultText(record);
    default: return QVariant();
    }
}

QVariant ExchangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case kTime: return tr("时间");
    case kLine: return tr("线路");
    case kAddress: return tr("地址");
    case kRequest: return tr("请求");
    case kReply: return tr("回复");
    case kLatency: return tr("延迟(ms)");
    case kResult: return tr("结果");
    default: return QVariant();
    }
}

ExchangeFilter::ExchangeFilter(ExchangeTableModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), m_source(source)
{
    setSourceModel(source);
}

void ExchangeFilter::SetLine(const QString &line)
{
    m_line = line;
    invalidateFilter();
}

void ExchangeFilter::SetMeter(const QString &meter)
{
    m_meter = meter;
    invalidateFilter();
}

bool ExchangeFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const ExchangeRecord &record = m_source->Record(sourceRow);
    return (m_line.isEmpty() || record.line == m_line) && (m_meter.isEmpty() || record.meter == m_meter);
}
