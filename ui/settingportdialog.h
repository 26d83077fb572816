#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <array>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class SettingPortDialog;
}

// The six meter rows: serial port, baud rate and alias, each with Open and
// Delete. Rows come from the configuration when the dialog opens and go back
// to it when the dialog is closed. A port opens in its port thread; while it
// does, its row's buttons are disabled under a wait cursor.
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
    void SetRowOpening(int i, const QString &port, bool opening);

    static PortLister &Lister();

    Ui::SettingPortDialog *m_ui = nullptr;
    std::array<QComboBox *, kRows> portCombos{};
    std::array<QComboBox *, kRows> baudCombos{};
    std::array<QLineEdit *, kRows> aliasEdits{};
    std::array<QPushButton *, kRows> m_openButtons{};
    std::array<QPushButton *, kRows> m_deleteButtons{};
    QSet<QString> m_opening; // ports being opened from this dialog
};
