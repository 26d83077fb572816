#pragma once

#include "data/realtimedatamgr.h"

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <optional>

// "总览": one row per open meter with its state and latest values, for the
// overview table. Refresh() takes what the polling cycle stored; it never
// asks a meter, and it keeps the rows (and so a view's sort and selection)
// when the set of meters is unchanged.
class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Alias,
        Line,
        Address,
        Profile,
        State,
        Age,
        Voltage,
        Current,
        Power,
        DayEnergy,
        Counter,
        ErrorRate,
        ColumnCount
    };
    // Raw values to sort by (numbers, or times), beside the texts shown.
    static constexpr int kSortRole = Qt::UserRole;
    static constexpr int kMeterRole = Qt::UserRole + 1;

    enum class MeterState { Online, Alarm, Offline, NeverRead };

    struct Row {
        QString meter;
        QString alias;
        QString line;
        int address = 0;
        QString profile;
        MeterState state = MeterState::NeverRead;
        qint64 lastReplyMsecs = 0;
        QString alarms; // the raised alarms' names
        std::optional<double> voltage;
        std::optional<double> current;
        std::optional<double> power;
        std::optional<double> dayEnergyKwh;
        std::optional<double> counterKwh;
        std::optional<double> errorRate; // failed per 100 requests
    };

    explicit OverviewModel(QObject *parent = nullptr);

    // Rows for every registered meter, as the store has them now.
    void Refresh(qint64 nowMsecs);
    // The rows as given, for views and tests that know them.
    void SetRows(const QVector<Row> &rows, qint64 nowMsecs);
    [[nodiscard]] const QVector<Row> &Rows() const { return m_rows; }

    // "12 s", "3 min", "2 h", "4 d"; "--" for never.
    static QString AgeText(qint64 lastMsecs, qint64 nowMsecs);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString StateText(const Row &row) const;

    QVector<Row> m_rows;
    qint64 m_now = 0;
};
