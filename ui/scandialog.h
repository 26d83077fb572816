#pragma once

#include "serial/busscan.h"

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Finds the meters on one line: the baud rates to try (serial lines only),
// the address range and the profiles with a probe; a progress bar with the
// address being tried and a Stop button; each meter found listed with "添加",
// which hands it to the terminal settings to fill a free row.
class ScanDialog : public QDialog {
    Q_OBJECT
public:
    // Puts the meter in a free row; false when there is none.
    using AddMeter = std::function<bool(const BusScanFinding &finding)>;

    // line: kind, device (or host) and TCP port of the line to scan.
    ScanDialog(const MeterEndpoint &line, AddMeter add, QWidget *parent = nullptr);
    ~ScanDialog() override;

    // The baud rates offered, 9600 checked.
    static const QList<int> &OfferedBaudRates();

    // What the dialog's choices ask for.
    [[nodiscard]] BusScanSettings Settings() const;
    // Starts the scan as chosen, as the Scan button does; false, the reason
    // shown, when it is refused.
    bool StartScan();
    [[nodiscard]] bool Scanning() const { return m_scan.IsRunning(); }
    [[nodiscard]] int FoundCount() const;

    ScanDialog(const ScanDialog &) = delete;
    ScanDialog &operator=(const ScanDialog &) = delete;

Q_SIGNALS:
    // The scan has ended, stopped or not.
    void ScanEnded();

protected:
    void reject() override;

private:
    void OnProgress(int address, int baudRate, int step);
    void OnFound(const BusScanFinding &finding);
    void OnFinished(bool stopped, const QString &error);
    void SetScanning(bool scanning);

    MeterEndpoint m_line;
    AddMeter m_add;
    BusScan m_scan;
    std::vector<QCheckBox *> m_baudBoxes;
    QSpinBox *m_firstAddress = nullptr;
    QSpinBox *m_lastAddress = nullptr;
    QListWidget *m_profiles = nullptr;
    QCheckBox *m_thorough = nullptr;
    QSpinBox *m_turnaround = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_found = nullptr;
    std::vector<BusScanFinding> m_findings;
};
