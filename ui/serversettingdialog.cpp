#include "ui/serversettingdialog.h"

#include "mqtt/mqttservice.h"
#include "mqtt/passwordstore.h"
#include "mqtt/topics.h"
#include "ui_serversettingdialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

ServerSettingDialog::ServerSettingDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::ServerSettingDialog)
{
    m_ui->setupUi(this);
    m_ui->clientIdLineEdit->setPlaceholderText(tr("留空则由计算机名生成"));
    m_ui->passwordLineEdit->setPlaceholderText(tr("留空则保留已保存的密码"));
    m_ui->lineEdit_2->setPlaceholderText(QStringLiteral("1883"));
    connect(m_ui->pushButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->pushButton_2, &QPushButton::clicked, this, &ServerSettingDialog::OnConfirm);
    connect(m_ui->caFileButton, &QPushButton::clicked, this, &ServerSettingDialog::OnBrowseCaFile);
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    const ServerSetting server = values ? values->server : ServerSetting();
    Show(server);
    MqttService *mqtt = MqttService::GetInstance();
    ShowStatus(mqtt->Status());
    connect(mqtt, &MqttService::StatusChanged, this, [this](MqttStatus status) { ShowStatus(status); });
    // Only to tell whether a store is there; the password itself is not shown.
    if (!server.user.isEmpty()) {
        PasswordStore::Read(server.host, server.user, this, [this](const QString &, bool, const QString &problem) {
            if (!problem.isEmpty())
                m_ui->passwordStoreLabel->setText(tr("没有可用的系统密码库，密码只在本次运行中有效。"));
        });
    }
}

ServerSettingDialog::~ServerSettingDialog()
{
    delete m_ui;
}

QString ServerSettingDialog::StatusText(MqttStatus status)
{
    switch (status) {
    case MqttStatus::Off: return tr("未启用");
    case MqttStatus::Connecting: return tr("连接中");
    case MqttStatus::Connected: return tr("已连接");
    case MqttStatus::Refused: return tr("被拒绝");
    case MqttStatus::TlsHandshakeFailed: return tr("TLS 握手失败（服务器可能未启用 TLS）");
    case MqttStatus::TlsCertificateUntrusted: return tr("TLS 证书不受信任");
    case MqttStatus::TlsHostMismatch: return tr("TLS 证书与服务器地址不符");
    case MqttStatus::TlsCaFileUnusable: return tr("TLS CA 证书文件无法使用");
    case MqttStatus::ClosedByBroker: return tr("连接被服务器关闭");
    case MqttStatus::ClosedWithoutTls: return tr("连接被服务器关闭（服务器可能要求 TLS）");
    }
    return QString();
}

void ServerSettingDialog::ShowStatus(MqttStatus status)
{
    m_ui->statusLabel->setText(StatusText(status));
    // A reason wrapped onto more lines is shown whole: the dialog grows for it
    // (activate() drops the nested grid's heights measured for the old text).
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void ServerSettingDialog::Show(const ServerSetting &server)
{
    m_ui->enabledCheckBox->setChecked(server.enabled);
    m_ui->lineEdit->setText(server.host);
    m_ui->lineEdit_2->setText(QString::number(server.port));
    m_ui->clientIdLineEdit->setText(server.clientId);
    m_ui->prefixLineEdit->setText(server.prefix);
    m_ui->userLineEdit->setText(server.user);
    m_ui->tlsCheckBox->setChecked(server.tls);
    m_ui->caFileLineEdit->setText(server.caFile);
    m_ui->discoveryCheckBox->setChecked(server.discovery);
}

bool ServerSettingDialog::Read(ServerSetting &server, QString &problem) const
{
    server.enabled = m_ui->enabledCheckBox->isChecked();
    server.host = m_ui->lineEdit->text().trimmed();
    server.clientId = m_ui->clientIdLineEdit->text().trimmed();
    server.prefix = m_ui->prefixLineEdit->text().trimmed();
    server.user = m_ui->userLineEdit->text();
    server.tls = m_ui->tlsCheckBox->isChecked();
    server.caFile = m_ui->caFileLineEdit->text().trimmed();
    server.discovery = m_ui->discoveryCheckBox->isChecked();
    const QString portText = m_ui->lineEdit_2->text().trimmed();
    bool ok = true;
    server.port = portText.isEmpty() ? ServerSetting().port : portText.toInt(&ok, 10);
    if (server.enabled && server.host.isEmpty()) {
        problem = tr("启用发布时服务器地址不能为空。");
        return false;
    }
    if (!ok || server.port < 1 || server.port > 65535) {
        problem = tr("端口号必须是1到65535之间的整数。");
        return false;
    }
    if (server.prefix.isEmpty()) {
        problem = tr("主题前缀不能为空。");
        return false;
    }
    if (!IsValidTopicPrefix(server.prefix)) {
        problem = tr("主题前缀不能包含“+”或“#”，也不能以“/”开头。");
        return false;
    }
    if (!server.caFile.isEmpty() && !QFileInfo(server.caFile).isFile()) {
        problem = tr("CA证书文件不存在：%1").arg(server.caFile);
        return false;
    }
    return true;
}

void ServerSettingDialog::OnConfirm()
{
    ServerSetting server;
    QString problem;
    if (!Read(server, problem)) {
        QMessageBox::warning(this, tr("错误"), problem);
        return;
    }
    ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values) {
        QMessageBox::warning(this, tr("错误"), tr("保存设置失败。"));
        return;
    }
    const ServerSetting before = values->server;
    values->server = server;
    if (!ConfigMgr::GetInstance()->SaveAll()) {
        values->server = before;
        QMessageBox::warning(this, tr("错误"), tr("保存设置失败。"));
        return;
    }
    const QString password = m_ui->passwordLineEdit->text();
    if (server.user.isEmpty() || password.isEmpty()) {
        Finish();
        return;
    }
    // The store answers later; the dialog stays until then, the GUI does not wait.
    m_ui->pushButton->setEnabled(false);
    m_ui->pushButton_2->setEnabled(false);
    PasswordStore::Write(server.host, server.user, password, this, [this](bool stored, const QString &) {
        if (!stored)
            QMessageBox::information(this, tr("提示"), tr("没有可用的系统密码库，密码只在本次运行中有效。"));
        Finish();
    });
}

void ServerSettingDialog::Finish()
{
    m_ui->pushButton->setEnabled(true);
    m_ui->pushButton_2->setEnabled(true);
    MqttService::GetInstance()->Restart();
    accept();
}

void ServerSettingDialog::OnBrowseCaFile()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("CA证书文件"), m_ui->caFileLineEdit->text(),
                                                      tr("证书 (*.pem *.crt);;所有文件 (*)"));
    if (!file.isEmpty())
        m_ui->caFileLineEdit->setText(file);
}
