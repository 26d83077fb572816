#include "ui/energymodel.h"

#include "data/energydbmgr.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>

namespace {

QString DateText(qint32 day)
{
    return QDate(1970, 1, 1).addDays(day).toString(QStringLiteral("yyyy-MM-dd"));
}

// Exact: a count / 1000 is never more than 0.0005 from its nearest double.
QString EnergyText(qint32 energy)
{
    return QString::number(energy / 1000.0, 'f', 3);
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
    if (!index.isValid() || index.row() < 0 || index.row() >= m_records.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const Record &record = m_records.at(index.row());
    switch (index.column()) {
    case 0:
        return DateText(record.day);
    case 1:
        return EnergyText(record.energy);
    default:
        return QVariant();
    }
}

QVariant EnergyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Under the table's own context: the window and its headers are one form.
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
        if (section == 0)
            return QCoreApplication::translate("EnergyTableWidget", "日期");
        if (section == 1)
            return QCoreApplication::translate("EnergyTableWidget", "千瓦时");
    }
    // Over its right-aligned values.
    if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal && section == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void EnergyModel::Load(const QString &portName)
{
    beginResetModel();
    m_records.clear();
    if (!portName.isEmpty()) {
        QList<QPair<int, int>> rows;
        EnergyDbMgr::GetInstance()->GetDayRecords(portName, rows);
        // Newest day at the top.
        m_records.reserve(rows.size());
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            m_records.append(Record{it->first, it->second});
    }
    endResetModel();
}

QByteArray EnergyModel::ToCsv() const
{
    QByteArray csv("date,energy_kwh\r\n");
    // Oldest first, as the database gives them.
    for (auto it = m_records.crbegin(); it != m_records.crend(); ++it) {
        const Record &record = *it;
        csv += DateText(record.day).toLatin1();
        csv += ',';
        csv += EnergyText(record.energy).toLatin1();
        csv += "\r\n";
    }
    return csv;
}
