#pragma once

#include "serial/linestats.h"

#include <QMap>
#include <QTimer>
#include <QWidget>

#include <vector>

class ExchangeFilter;
class ExchangeTableModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

// "总线监视": the live exchanges of every line (time, line, address, request
// and reply bytes, latency, result), filtered by line and meter, paused,
// cleared or saved as CSV, and each meter's statistics since the window
// opened. The lines make records only while a window watches; the window
// takes them from the hand-over in batches and never waits for a port thread.
class BusMonitorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTakeIntervalMs = 200;
    static constexpr int kStatisticsIntervalMs = 1000;

    explicit BusMonitorWindow(QWidget *parent = nullptr);
    ~BusMonitorWindow() override;

    // The rows shown (the filter's), as CSV with a header line; false when the file can't be written.
    bool SaveCsv(const QString &path) const;
    // Takes what the lines recorded and refreshes the statistics now (the timers do it by themselves).
    void Refresh();
    [[nodiscard]] ExchangeTableModel *Model() const { return m_model; }
    [[nodiscard]] ExchangeFilter *Filter() const { return m_filter; }
    [[nodiscard]] QTableWidget *StatisticsTable() const { return m_stats; }
    // Choose the line and the meter shown ("" for all).
    void ShowLine(const QString &line);
    void ShowMeter(const QString &meter);
    void SetPaused(bool paused);

    BusMonitorWindow(const BusMonitorWindow &) = delete;
    BusMonitorWindow &operator=(const BusMonitorWindow &) = delete;

private:
    void TakeRecords();
    void RefreshStatistics();
    void RefreshChoices();
    void OnSave();

    ExchangeTableModel *m_model = nullptr;
    ExchangeFilter *m_filter = nullptr;
    QTableView *m_table = nullptr;
    QTableWidget *m_stats = nullptr;
    QComboBox *m_lineBox = nullptr;
    QComboBox *m_meterBox = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QLabel *m_countLabel = nullptr;
    QTimer m_takeTimer;
    QTimer m_statsTimer;
    std::vector<ExchangeRecord> m_held; // taken while paused
    QMap<QString, ExchangeCounters> m_baseline; // each meter's counters when the window opened or it appeared
};
