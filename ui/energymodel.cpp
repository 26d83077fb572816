#include "ui/energymodel.h"

#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "ui/tariffnames.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QHash>

namespace {

QString DateText(qint32 day)
{
    return QDate(1970, 1, 1).addDays(day).toString(QStringLiteral("yyyy-MM-dd"));
}

// Exact: a count / 1000 is never more than 0.0005 from its nearest double.
QString EnergyText(qint64 energy)
{
    return QString::number(energy / 1000.0, 'f', 3);
}

} // namespace

EnergyModel::EnergyModel(QObject *parent) : QAbstractTableModel(parent) {}

int EnergyModel::rowCount(const QModelIndex &) const
{
    return m_shown.size() + (HasPeriods() ? 1 : 0);
}

int EnergyModel::columnCount(const QModelIndex &) const
{
    return 2 + (HasPeriods() ? m_periodNames.size() + 1 : 0);
}

QVariant EnergyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    if (role == Qt::TextAlignmentRole && index.column() >= 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const bool total = IsTotalRow(index.row());
    const Record &record = total ? m_total : m_shown.at(index.row());
    const int column = index.column();
    if (column == 0)
        return total ? TariffText("合计") : DateText(record.day);
    if (column == 1)
        return EnergyText(record.energy);
    if (column - 2 < m_periodNames.size())
        return EnergyText(record.periods.value(column - 2));
    return CentsText(record.costCents);
}

QVariant EnergyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Under the table's own context: the window and its headers are one form.
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) {
        if (section == 0)
            return QCoreApplication::translate("EnergyTableWidget", "日期");
        if (section == 1)
            return QCoreApplication::translate("EnergyTableWidget", "千瓦时");
        if (section - 2 < m_periodNames.size())
            return TariffText("%1 千瓦时").arg(m_periodNames.at(section - 2));
        if (section == columnCount() - 1)
            return TariffText("电费（元）");
    }
    // Over its right-aligned values.
    if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal && section >= 1 && section < columnCount())
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void EnergyModel::Load(const QString &portName)
{
    beginResetModel();
    m_records.clear();
    m_periodNames.clear();
    if (!portName.isEmpty()) {
        QList<QPair<int, int>> rows;
        EnergyDbMgr::GetInstance()->GetDayRecords(portName, rows);
        // Newest day at the top.
        m_records.reserve(rows.size());
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            m_records.append(Record{it->first, it->second, {}, 0});
    }
    if (!portName.isEmpty() && HasTariffPlan(portName)) {
        const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(portName);
        for (const TariffPeriod &period : plan->periods)
            m_periodNames << PeriodDisplayName(period.name);
        QList<DayPeriods> days;
        ReadDayPeriods(portName, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), days);
        QHash<int, DayPeriods> byDay;
        for (const DayPeriods &day : days)
            byDay.insert(day.day, day);
        for (Record &record : m_records) {
            const DayPeriods day = byDay.value(record.day);
            record.periods = day.periods;
            record.periods.resize(m_periodNames.size());
            record.costCents = day.costCents;
        }
    }
    Show();
    endResetModel();
}

void EnergyModel::SetRange(int firstDay, int lastDay)
{
    beginResetModel();
    m_firstDay = firstDay;
    m_lastDay = lastDay;
    Show();
    endResetModel();
}

void EnergyModel::Show()
{
    m_shown.clear();
    m_total = Record{0, 0, QVector<qint64>(m_periodNames.size()), 0};
    qint64 energy = 0;
    for (const Record &record : m_records) {
        if (record.day < m_firstDay || record.day > m_lastDay)
            continue;
        m_shown.append(record);
        energy += record.energy;
        for (int p = 0; p < m_periodNames.size(); ++p)
            m_total.periods[p] += record.periods.value(p);
        // The sum of the days' costs, each rounded once.
        m_total.costCents += record.costCents;
    }
    m_total.energy = energy;
}

QByteArray EnergyModel::ToCsv() const
{
    QByteArray csv("date,energy_kwh");
    for (const QString &name : m_periodNames)
        csv += ',' + name.toUtf8() + "_kwh";
    csv += HasPeriods() ? ",cost\r\n" : "\r\n";
    // Oldest first, as the database gives them.
    for (auto it = m_shown.crbegin(); it != m_shown.crend(); ++it) {
        const Record &record = *it;
        csv += DateText(record.day).toLatin1();
        csv += ',';
        csv += EnergyText(record.energy).toLatin1();
        if (HasPeriods()) {
            for (int p = 0; p < m_periodNames.size(); ++p)
                csv += ',' + EnergyText(record.periods.value(p)).toLatin1();
            csv += ',' + CentsText(record.costCents).toLatin1();
        }
        csv += "\r\n";
    }
    return csv;
}
