#pragma once

#include <QAbstractTableModel>
#include <QVector>

// The daily energy records of one meter: date (yyyy-MM-dd) and kWh with
// three decimals, right-aligned.
class EnergyModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Record {
        qint32 energy = 0; // energy counts (0.001 kWh)
        qint32 day = 0;    // local day number, 1970-01-01 = 0
    };

    explicit EnergyModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces the records with those the database holds for the meter, in
    // the database's order; none for an empty port name.
    void Load(const QString &portName);

    // The records as CSV for a spreadsheet: a header row "date,energy_kwh",
    // then one row per record in the shown order, date as yyyy-MM-dd and kWh
    // with three decimals; lines end in CRLF. Plain ASCII, so valid UTF-8.
    [[nodiscard]] QByteArray ToCsv() const;

private:
    QVector<Record> m_records;
};
