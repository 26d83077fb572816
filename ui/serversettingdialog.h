#pragma once

#include "base/configmgr.h"
#include "mqtt/mqttpublisher.h"

#include <QDialog>

namespace Ui {
class ServerSettingDialog;
}

// The MQTT broker settings (cfg.conf group "Server") and its password (the
// system credential store). "确定" checks the fields, saves, restarts the
// publisher with them and closes; "取消" closes. The password field left
// empty keeps the password already stored. The publisher's present state is
// shown under the fields, as it changes: why the broker cannot be reached
// (a TLS failure, a closed connection) tells what to change.
class ServerSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSettingDialog(QWidget *parent = nullptr);
    ~ServerSettingDialog() override;

    // The state of the publishing, as the user reads it: here and in the main window.
    static QString StatusText(MqttStatus status);

    ServerSettingDialog(const ServerSettingDialog &) = delete;
    ServerSettingDialog &operator=(const ServerSettingDialog &) = delete;

private:
    void Show(const ServerSetting &server);
    void ShowStatus(MqttStatus status);
    // The settings in the fields, or the message saying what is wrong.
    bool Read(ServerSetting &server, QString &problem) const;
    void OnConfirm();
    void OnBrowseCaFile();
    void Finish();

    Ui::ServerSettingDialog *m_ui = nullptr;
};
