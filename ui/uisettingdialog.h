#pragma once

#include <QDialog>

namespace Ui {
class UISettingDialog;
}

// Sets the font size of the main window's live value list, and whether the
// curves' value axes start at 0.
class UISettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit UISettingDialog(QWidget *parent = nullptr);
    ~UISettingDialog() override;

    UISettingDialog(const UISettingDialog &) = delete;
    UISettingDialog &operator=(const UISettingDialog &) = delete;

private Q_SLOTS:
    void OnPressConfirmButton();
    void OnPressCancelButton();

private:
    Ui::UISettingDialog *m_ui = nullptr;
};
