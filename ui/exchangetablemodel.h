#pragma once

#include "serial/linestats.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <deque>
#include <vector>

// The bus monitor's exchanges, oldest first, at most kMostRows: rows are
// kept raw and formatted only when a view asks for them.
class ExchangeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kMostRows = 10000;
    enum Column { kTime, kLine, kAddress, kRequest, kReply, kLatency, kResult, kColumns };

    explicit ExchangeTableModel(QObject *parent = nullptr);

    void Append(std::vector<ExchangeRecord> records);
    void Clear();
    [[nodiscard]] const ExchangeRecord &Record(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    // The result column's text, in the interface's language.
    [[nodiscard]] static QString ResultText(const ExchangeRecord &record);
    [[nodiscard]] static QString TimeText(qint64 msecs);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::deque<ExchangeRecord> m_rows;
};

// The rows of one line and one meter, or of all ("" for all).
class ExchangeFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ExchangeFilter(ExchangeTableModel *source, QObject *parent = nullptr);
    void SetLine(const QString &line);
    void SetMeter(const QString &meter);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ExchangeTableModel *m_source;
    QString m_line;
    QString m_meter;
};
