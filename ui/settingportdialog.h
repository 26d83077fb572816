#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <functional>
#include <vector>

class LineStateColumn;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
struct MeterEndpoint;
struct NetSetting;
struct BusScanFinding;

namespace Ui {
class SettingPortDialog;
}

// Serial meter rows (port or any typed device path, baud rate, address,
// meter profile, alias) and network rows (gateway host, TCP port, framing,
// address, meter profile, alias), each with Open and Delete, six of each and
// as many more as "Add" makes (up to the meters the program reads), and
// whether the stored rows open at start-up. Rows come from the configuration when the dialog opens and go
// back to it when the dialog is closed. A meter opens in its line's thread;
// while it does, its row's buttons are disabled under a wait cursor.
class SettingPortDialog : public QDialog {
    Q_OBJECT
public:
    using PortLister = std::function<QStringList()>;

    explicit SettingPortDialog(QWidget *parent = nullptr);
    ~SettingPortDialog() override;

    // Where the port boxes take their names from; the system's serial port
    // enumeration unless replaced (pseudo-terminals are not enumerated, so
    // tests put theirs here). An empty lister restores the enumeration.
    static void SetPortLister(PortLister lister);
    // The folder of stable serial device names (symlinks) the port boxes
    // also offer; /dev/serial/by-id on Linux unless replaced. An empty
    // folder restores it.
    static void SetByIdFolder(const QString &folder);

    SettingPortDialog(const SettingPortDialog &) = delete;
    SettingPortDialog &operator=(const SettingPortDialog &) = delete;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void OnClickAtOpenSP1Button(bool);
    void OnClickAtOpenSP2Button(bool);
    void OnClickAtOpenSP3Button(bool);
    void OnClickAtOpenSP4Button(bool);
    void OnClickAtOpenSP5Button(bool);
    void OnClickAtOpenSP6Button(bool);
    void OnClickAtDeleteSP1Button(bool);
    void OnClickAtDeleteSP2Button(bool);
    void OnClickAtDeleteSP3Button(bool);
    void OnClickAtDeleteSP4Button(bool);
    void OnClickAtDeleteSP5Button(bool);
    void OnClickAtDeleteSP6Button(bool);

private:
    // The rows the form has; more are made as needed.
    static constexpr int kRows = 6;

    [[nodiscard]] int RowCount() const { return static_cast<int>(portCombos.size()); }
    [[nodiscard]] int NetRowCount() const { return static_cast<int>(m_hostEdits.size()); }
    // A row more below the others, made like the form's.
    void AddRow();
    void AddNetRow();
    // The profile boxes' column, the "Add" buttons, the grids scrolling.
    void BuildRowExtras();
    void UpdateAddButtons();
    // The dialog no wider than its screen: the grids scroll sideways when it would be.
    void FitRowsToScreen();
    [[nodiscard]] QComboBox *MakeProfileCombo();
    // The row's profile box set to id; an id no longer known stays the row's.
    static void SetProfile(QComboBox *box, const QString &id);
    [[nodiscard]] static QString ProfileOf(const QComboBox *box);
    void FillPortCombos();
    static void ShowWholeNames(QComboBox *box);
    void LoadRows();
    void StoreRows();
    // n counts rows from 1.
    void OpenRow(int n);
    void DeleteRow(int n);
    // i counts rows from 0.
    void OpenNetRow(int i);
    void DeleteNetRow(int i);
    void OpenEndpoint(const MeterEndpoint &endpoint, const QString &alias, QPushButton *open, QPushButton *del);
    void DeleteMeter(const QString &name, QComboBox *portToClear, QLineEdit *hostToClear);
    void SetRowOpening(QPushButton *open, QPushButton *del, const QString &name, bool opening);
    // The state columns at once, not at their next second.
    void RefreshLineStates();
    // The row's "扫描", in a column at the right of its grid; i counts rows from 0.
    void AddScanButton(bool net, int i);
    // The scan dialog on the row's line.
    void ScanRow(bool net, int i);
    // A meter the scan found, put in a free row of its kind (one added when
    // none is free); false when there is no room for another meter.
    bool PlaceFound(const BusScanFinding &finding);
    // The network row i as typed; a TCP port that is no port number is 0.
    [[nodiscard]] NetSetting NetRowAt(int i) const;
    // False, after telling the user, when the row names no gateway.
    bool CheckHostAndPort(const NetSetting &row);
    // False, after telling the user, when the alias or address is unusable.
    bool CheckAliasAndAddress(const QString &alias, const QSpinBox *address);

    static PortLister &Lister();
    static QString &ByIdFolder();

    Ui::SettingPortDialog *m_ui = nullptr;
    std::vector<QComboBox *> portCombos;
    std::vector<QComboBox *> baudCombos;
    std::vector<QLineEdit *> aliasEdits;
    std::vector<QPushButton *> m_openButtons;
    std::vector<QPushButton *> m_deleteButtons;
    std::vector<QSpinBox *> m_addressBoxes;
    std::vector<QLineEdit *> m_hostEdits;
    std::vector<QLineEdit *> m_tcpPortEdits;
    std::vector<QComboBox *> m_framingCombos;
    std::vector<QSpinBox *> m_netAddressBoxes;
    std::vector<QLineEdit *> m_netAliasEdits;
    std::vector<QPushButton *> m_netOpenButtons;
    std::vector<QPushButton *> m_netDeleteButtons;
    std::vector<QComboBox *> m_profileCombos;
    std::vector<QComboBox *> m_netProfileCombos;
    int m_scanColumn = 0;
    int m_netScanColumn = 0;
    QScrollArea *m_rowsArea = nullptr;
    QScrollArea *m_netRowsArea = nullptr;
    QPushButton *m_addRowButton = nullptr;
    QPushButton *m_addNetRowButton = nullptr;
    QCheckBox *m_openAtStart = nullptr;
    bool m_sizedToRows = false; // its width set once, at its first show
    LineStateColumn *m_lineStates = nullptr;
    LineStateColumn *m_netLineStates = nullptr;
    QSet<QString> m_opening; // meter names being opened from this dialog
};
