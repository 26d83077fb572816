#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include <limits>

// The daily energy records of one meter: date (yyyy-MM-dd) and kWh with
// three decimals, right-aligned. A meter priced by a tariff plan also has a
// column per period, the day's cost, and a last row with the sums of the
// days shown (SetRange picks them).
class EnergyModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Record {
        qint64 energy = 0; // energy counts (0.001 kWh)
        qint32 day = 0;    // local day number, 1970-01-01 = 0
        QVector<qint64> periods; // counts per period of the plan
        qint64 costCents = 0;
    };

    explicit EnergyModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces the records with those the database holds for the meter, in
    // the database's order; none for an empty port name.
    void Load(const QString &portName);
    // Shows only the days in [firstDay, lastDay]; the default shows all.
    void SetRange(int firstDay, int lastDay);
    [[nodiscard]] bool HasPeriods() const { return !m_periodNames.isEmpty(); }
    // The days shown, without the sums row.
    [[nodiscard]] int ShownDays() const { return m_shown.size(); }

    // The records as CSV for a spreadsheet: a header row "date,energy_kwh",
    // then one row per record in the shown order, date as yyyy-MM-dd and kWh
    // with three decimals; lines end in CRLF. Plain ASCII, so valid UTF-8.
    // With a plan, each row goes on with "<period>_kwh" per period (the
    // period names in UTF-8) and "cost"; the sums row is not written.
    [[nodiscard]] QByteArray ToCsv() const;

private:
    [[nodiscard]] bool IsTotalRow(int row) const { return HasPeriods() && row == m_shown.size(); }
    void Show();

    QVector<Record> m_records;
    QVector<Record> m_shown; // those in the range
    Record m_total;
    QStringList m_periodNames; // empty without a plan
    int m_firstDay = std::numeric_limits<int>::min();
    int m_lastDay = std::numeric_limits<int>::max();
};
