#pragma once

#include <QDialog>

namespace Ui {
class ServerSettingDialog;
}

// A server address form; its fields are not stored and its buttons do nothing.
class ServerSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSettingDialog(QWidget *parent = nullptr);
    ~ServerSettingDialog() override;

    ServerSettingDialog(const ServerSettingDialog &) = delete;
    ServerSettingDialog &operator=(const ServerSettingDialog &) = delete;

private:
    Ui::ServerSettingDialog *m_ui = nullptr;
};
