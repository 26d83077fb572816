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
class LineStateColumn : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 1000;

    // header: the column's heading, in the form's own words.
    LineStateColumn(QGridLayout *grid, const QString &header, int rows, std::function<QString(int)> meterOfRow,
                    QObject *parent);

    // What a row shows: "" for a meter not open from the settings (nothing to tell).
    static QString StateText(const LineStatus &status, bool registered);
    void Refresh();

private:
    std::function<QString(int)> m_meterOfRow;
    std::vector<QLabel *> m_labels;
    QTimer m_timer;
};
