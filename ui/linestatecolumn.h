#pragma once

#include "serial/linestats.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;

// The state of each row's line (open, retrying since when, closed), as a
// column of its own at the right of a grid of meter rows, refreshed every
// second from the port registry. Rows count from 1 in the grid (row 0 is
// the header); meterOfRow(i) names the meter of row i + 1, "" for an empty row.
// Rows the grid gets later get their labels through AddRow.
class LineStateColumn : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;

    // header: the column's heading, in the form's own words; namePattern
    // names row i + 1's label with %1 replaced by i + 1.
    LineStateColumn(QGridLayout *grid, const QString &header, const QString &namePattern, int rows,
                    std::function<QString(int)> meterOfRow, QObject *parent);

    // The label of the row below the last one that has one, refreshed at once.
    void AddRow();

    // What a row shows: "" for a meter not open from the settings (nothing to tell).
    static QString StateText(const LineStatus &status, bool registered);
    void Refresh();

private:
    void RefreshRow(std::size_t i);

    QGridLayout *m_grid;
    int m_column;
    QString m_namePattern;
    std::function<QString(int)> m_meterOfRow;
    std::vector<QLabel *> m_labels;
    QTimer m_timer;
};
