#pragma once

#include "base/configmgr.h"

#include <QDialog>

namespace Ui {
class ServerSettingDialog;
}

// The MQTT broker settings (cfg.conf group "Server") and its password (the
// system credential store). "确定" checks the fields, saves, restarts the
// publisher with them and closes; "取消" closes. The password field left
// empty keeps the password already stored.
class ServerSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSettingDialog(QWidget *parent = nullptr);
    ~ServerSettingDialog() override;

    ServerSettingDialog(const ServerSettingDialog &) = delete;
    ServerSettingDialog &operator=(const ServerSettingDialog &) = delete;

private:
    void Show(const ServerSetting &server);
    // The settings in the fields, or the message saying what is wrong.
    bool Read(ServerSetting &server, QString &problem) const;
    void OnConfirm();
    void OnBrowseCaFile();
    void Finish();

    Ui::ServerSettingDialog *m_ui = nullptr;
};
