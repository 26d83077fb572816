#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
struct MeterEndpoint;
struct NetSetting;

namespace Ui {
class SettingPortDialog;
}

// Six serial meter rows (port or any typed device path, baud rate, address,
// alias) and six network rows (gateway host, TCP port, framing, address,
// alias), each with Open and Delete, and whether the stored rows open at
// start-up. Rows come from the configuration when the dialog opens and go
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
    static constexpr int kRows = 6;

    void FillPortCombos();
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
    // The network row i as typed; a TCP port that is no port number is 0.
    [[nodiscard]] NetSetting NetRowAt(int i) const;
    // False, after telling the user, when the row names no gateway.
    bool CheckHostAndPort(const NetSetting &row);
    // False, after telling the user, when the alias or address is unusable.
    bool CheckAliasAndAddress(const QString &alias, const QSpinBox *address);

    static PortLister &Lister();
    static QString &ByIdFolder();

    Ui::SettingPortDialog *m_ui = nullptr;
    std::array<QComboBox *, kRows> portCombos{};
    std::array<QComboBox *, kRows> baudCombos{};
    std::array<QLineEdit *, kRows> aliasEdits{};
    std::array<QPushButton *, kRows> m_openButtons{};
    std::array<QPushButton *, kRows> m_deleteButtons{};
    std::array<QSpinBox *, kRows> m_addressBoxes{};
    std::array<QLineEdit *, kRows> m_hostEdits{};
    std::array<QLineEdit *, kRows> m_tcpPortEdits{};
    std::array<QComboBox *, kRows> m_framingCombos{};
    std::array<QSpinBox *, kRows> m_netAddressBoxes{};
    std::array<QLineEdit *, kRows> m_netAliasEdits{};
    std::array<QPushButton *, kRows> m_netOpenButtons{};
    std::array<QPushButton *, kRows> m_netDeleteButtons{};
    QCheckBox *m_openAtStart = nullptr;
    QSet<QString> m_opening; // meter names being opened from this dialog
};
