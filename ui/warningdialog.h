#pragma once

#include <QDialog>

namespace Ui {
class WarningDialog;
}

// The alarm pop-up: the alarm in large red letters and a button that
// acknowledges it (as closing the window does). It stays on top and does not
// take the keyboard as it shows.
class WarningDialog : public QDialog {
    Q_OBJECT
public:
    explicit WarningDialog(QWidget *parent = nullptr);
    ~WarningDialog() override;

    void SetWarningText(const QString &text);
    [[nodiscard]] QString WarningText() const;

    WarningDialog(const WarningDialog &) = delete;
    WarningDialog &operator=(const WarningDialog &) = delete;

private:
    Ui::WarningDialog *m_ui = nullptr;
};
