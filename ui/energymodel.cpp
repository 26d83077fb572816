#include "ui/energymodel.h"

#include "data/energydbmgr.h"

#include <QByteArray>
#include <QDate>

namespace {

QDate DateOfDay(qint32 day)
{
    return QDate(1970, 1, 1).addDays(day);
}

} // namespace

EnergyModel::EnergyModel(QObject *parent) : QAbstractTableModel(parent) {}

int EnergyModel::rowCount(const QModelIndex &) const
{
    return m_records.size();
}

int EnergyModel::columnCount(const QModelIndex &) const
{
    return 2;
}

QVariant EnergyModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_records.size())
        return QVariant();
    const Record &record = m_records.at(index.row());
    switch (index.column()) {
    case 0:
        return DateOfDay(record.day).toString(QStringLiteral("MM-dd"));
    case 1:
        return record.energy / 1000.0;
    default:
        return QVariant();
    }
}

QVariant EnergyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Fixed texts, the same in both interface languages.
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
        if (section == 0)
            return QStringLiteral("日期");
        if (section == 1)
            return QStringLiteral("千瓦时");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void EnergyModel::Load(const QString &portName)
{
    beginResetModel();
    m_records.clear();
    if (!portName.isEmpty()) {
        QList<QPair<int, int>> rows;
        EnergyDbMgr::GetInstance()->GetDayRecords(portName, rows);
        m_records.reserve(rows.size());
        for (const auto &row : rows)
            m_records.append(Record{row.first, row.second});
    }
    endResetModel();
}

QByteArray EnergyModel::ToCsv() const
{
    QByteArray csv("date,energy_kwh\r\n");
    for (const Record &record : m_records) {
        csv += DateOfDay(record.day).toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        csv += ',';
        // Exact: a count / 1000 is never more than 0.0005 from its nearest double.
        csv += QByteArray::number(record.energy / 1000.0, 'f', 3);
        csv += "\r\n";
    }
    return csv;
}
