// The server settings dialog: what it shows, what it refuses and why, what
// it saves, where the password goes when no credential store answers, and
// the publisher's state it tells, as the main window does, in both languages.
#include "base/configmgr.h"
#include "base/logger.h"
#include "mqtt/mqttservice.h"
#include "mqtt/passwordstore.h"
#include "support/fakemeterset.h"
#include "support/messageboxwatcher.h"
#include "support/testdatadir.h"
#include "ui/mainwidget.h"
#include "ui/serversettingdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>
#include <QtTest>

namespace {

template <typename T>
T *Child(QWidget *parent, const char *name)
{
    T *child = parent->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

struct Fields {
    bool enabled;
    QString host, port, clientId, prefix, user, password;
    bool tls;
    QString caFile;
    bool discovery;
};

void Fill(ServerSettingDialog &dialog, const Fields &f)
{
    Child<QCheckBox>(&dialog, "enabledCheckBox")->setChecked(f.enabled);
    Child<QLineEdit>(&dialog, "lineEdit")->setText(f.host);
    Child<QLineEdit>(&dialog, "lineEdit_2")->setText(f.port);
    Child<QLineEdit>(&dialog, "clientIdLineEdit")->setText(f.clientId);
    Child<QLineEdit>(&dialog, "prefixLineEdit")->setText(f.prefix);
    Child<QLineEdit>(&dialog, "userLineEdit")->setText(f.user);
    Child<QLineEdit>(&dialog, "passwordLineEdit")->setText(f.password);
    Child<QCheckBox>(&dialog, "tlsCheckBox")->setChecked(f.tls);
    Child<QLineEdit>(&dialog, "caFileLineEdit")->setText(f.caFile);
    Child<QCheckBox>(&dialog, "discoveryCheckBox")->setChecked(f.discovery);
}

QByteArray FileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestServerSettingDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void showsTheSavedSettings();
    void refusesWithAReason_data();
    void refusesWithAReason();
    void confirmSavesAndCloses();
    void cancelClosesWithoutSaving();
    void passwordWithoutStoreLastsForTheRun();
    void openingTellsThereIsNoStore();
    void showsThePublishingStatus_data();
    void showsThePublishingStatus();

private:
    [[nodiscard]] QString ConfigFile() const { return m_dataDir.MeterDir() + QStringLiteral("/cfg.conf"); }

    TestDataDir m_dataDir;
    QString m_caFile;
};

void TestServerSettingDialog::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(QDir().mkpath(m_dataDir.MeterDir()));
    QVERIFY(InitLogger(m_dataDir.MeterDir()));
    // No Secret Service here, whatever the machine has: the store fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/meter-test-bus");
    m_caFile = m_dataDir.Path() + QStringLiteral("/ca.pem");
    QFile ca(m_caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write("-----BEGIN CERTIFICATE-----\n");
}

void TestServerSettingDialog::init()
{
    QFile::remove(ConfigFile());
    QVERIFY(ConfigMgr::GetInstance()->Load(m_dataDir.MeterDir()));
    PasswordStore::ForgetSessionPasswords();
}

void TestServerSettingDialog::showsTheSavedSettings()
{
    ServerSetting &server = ConfigMgr::GetInstance()->GetValues()->server;
    server = ServerSetting{true, QStringLiteral("broker.lan"), 8883, QStringLiteral("desk-7"), QStringLiteral("plant/a"),
                           QString(), true, m_caFile, false};
    ServerSettingDialog dialog;
    QVERIFY(Child<QCheckBox>(&dialog, "enabledCheckBox")->isChecked());
    QCOMPARE(Child<QLineEdit>(&dialog, "lineEdit")->text(), server.host);
    QCOMPARE(Child<QLineEdit>(&dialog, "lineEdit_2")->text(), QStringLiteral("8883"));
    QCOMPARE(Child<QLineEdit>(&dialog, "clientIdLineEdit")->text(), server.clientId);
    QCOMPARE(Child<QLineEdit>(&dialog, "prefixLineEdit")->text(), server.prefix);
    QVERIFY(Child<QCheckBox>(&dialog, "tlsCheckBox")->isChecked());
    QCOMPARE(Child<QLineEdit>(&dialog, "caFileLineEdit")->text(), m_caFile);
    QVERIFY(!Child<QCheckBox>(&dialog, "discoveryCheckBox")->isChecked());
    QCOMPARE(Child<QLineEdit>(&dialog, "passwordLineEdit")->text(), QString());
    QCOMPARE(Child<QLineEdit>(&dialog, "passwordLineEdit")->echoMode(), QLineEdit::Password);
    // The texts the form always had are still there.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("服务器设置"));
    QCOMPARE(Child<QLabel>(&dialog, "label")->text(), QStringLiteral("服务器IP"));
    QCOMPARE(Child<QLabel>(&dialog, "label_2")->text(), QStringLiteral("端口号"));
    QCOMPARE(Child<QPushButton>(&dialog, "pushButton")->text(), QStringLiteral("取消"));
    QCOMPARE(Child<QPushButton>(&dialog, "pushButton_2")->text(), QStringLiteral("确定"));
}

void TestServerSettingDialog::refusesWithAReason_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("message");
    const QString noHost = QStringLiteral("错误|启用发布时服务器地址不能为空。");
    const QString badPort = QStringLiteral("错误|端口号必须是1到65535之间的整数。");
    const QString badPrefix = QStringLiteral("错误|主题前缀不能包含“+”或“#”，也不能以“/”开头。");
    QTest::newRow("enabled without host") << true << "" << "1883" << "meter" << "" << noHost;
    QTest::newRow("enabled, host only spaces") << true << "   " << "1883" << "meter" << "" << noHost;
    QTest::newRow("port 0") << true << "b" << "0" << "meter" << "" << badPort;
    QTest::newRow("port 65536") << true << "b" << "65536" << "meter" << "" << badPort;
    QTest::newRow("port word") << false << "" << "mqtt" << "meter" << "" << badPort;
    QTest::newRow("port negative") << true << "b" << "-1" << "meter" << "" << badPort;
    QTest::newRow("prefix empty") << true << "b" << "1883" << "" << "" << QStringLiteral("错误|主题前缀不能为空。");
    QTest::newRow("prefix plus") << true << "b" << "1883" << "a+b" << "" << badPrefix;
    QTest::newRow("prefix hash") << true << "b" << "1883" << "meter/#" << "" << badPrefix;
    QTest::newRow("prefix leading slash") << true << "b" << "1883" << "/meter" << "" << badPrefix;
    QTest::newRow("CA file missing") << true << "b" << "8883" << "meter" << "/nonexistent/ca.pem"
                                     << QStringLiteral("错误|CA证书文件不存在：/nonexistent/ca.pem");
    QTest::newRow("CA file is a folder") << false << "b" << "8883" << "meter" << "/tmp"
                                         << QStringLiteral("错误|CA证书文件不存在：/tmp");
}

void TestServerSettingDialog::refusesWithAReason()
{
    QFETCH(bool, enabled);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, prefix);
    QFETCH(QString, caFile);
    QFETCH(QString, message);
    const QByteArray before = FileContent(ConfigFile());
    const ServerSetting settingBefore = ConfigMgr::GetInstance()->GetValues()->server;
    MessageBoxWatcher boxes;
    ServerSettingDialog dialog;
    dialog.show();
    Fill(dialog, Fields{enabled, host, port, QString(), prefix, QString(), QString(), true, caFile, true});
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_2"), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), QStringList{message});
    QVERIFY(boxes.Boxes().first().hasParent);
    QVERIFY(dialog.isVisible());
    QCOMPARE(FileContent(ConfigFile()), before);
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->server == settingBefore);
}

void TestServerSettingDialog::confirmSavesAndCloses()
{
    MessageBoxWatcher boxes;
    ServerSettingDialog dialog;
    dialog.show();
    Fill(dialog, Fields{true, QStringLiteral(" 127.0.0.1 "), QStringLiteral("1884"), QStringLiteral("desk"),
                        QStringLiteral("plant/east"), QString(), QString(), true, m_caFile, false});
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_2"), Qt::LeftButton);
    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const ServerSetting expected{true, QStringLiteral("127.0.0.1"), 1884, QStringLiteral("desk"),
                                 QStringLiteral("plant/east"), QString(), true, m_caFile, false};
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->server == expected);
    // In the file, as the next start reads it.
    QVERIFY(ConfigMgr::GetInstance()->Load(m_dataDir.MeterDir()));
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->server == expected);

    // An empty port means the usual one.
    ServerSettingDialog again;
    again.show();
    Child<QLineEdit>(&again, "lineEdit_2")->clear();
    QTest::mouseClick(Child<QPushButton>(&again, "pushButton_2"), Qt::LeftButton);
    QVERIFY(!again.isVisible());
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->server.port, 1883);
}

void TestServerSettingDialog::cancelClosesWithoutSaving()
{
    const QByteArray before = FileContent(ConfigFile());
    ServerSettingDialog dialog;
    dialog.show();
    Fill(dialog, Fields{true, QStringLiteral("changed"), QStringLiteral("1999"), QString(), QStringLiteral("x"),
                        QStringLiteral("u"), QStringLiteral("p"), false, QString(), true});
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(FileContent(ConfigFile()), before);
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->server == ServerSetting());
}

void TestServerSettingDialog::passwordWithoutStoreLastsForTheRun()
{
    const QString password = QStringLiteral("Pw-%1").arg(QDateTime::currentMSecsSinceEpoch());
    MessageBoxWatcher boxes;
    ServerSettingDialog dialog;
    dialog.show();
    Fill(dialog, Fields{true, QStringLiteral("broker.lan"), QStringLiteral("1883"), QString(), QStringLiteral("meter"),
                        QStringLiteral("ops"), password, false, QString(), true});
    QTest::mouseClick(Child<QPushButton>(&dialog, "pushButton_2"), Qt::LeftButton);
    // The store answers later; the dialog closes once it has.
    QVERIFY(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 30000));
    QCOMPARE(boxes.Summary(), QStringList{QStringLiteral("提示|没有可用的系统密码库，密码只在本次运行中有效。")});
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->server.user, QStringLiteral("ops"));

    bool answered = false;
    QString got;
    bool found = false;
    QObject context;
    PasswordStore::Read(QStringLiteral("broker.lan"), QStringLiteral("ops"), &context,
                        [&](const QString &p, bool f, const QString &) {
                            answered = true;
                            got = p;
                            found = f;
                        });
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 30000));
    QVERIFY(found);
    QVERIFY2(got == password, "the password of this run is not the one given");
    // Another host or user is another key.
    answered = false;
    PasswordStore::Read(QStringLiteral("other.lan"), QStringLiteral("ops"), &context,
                        [&](const QString &p, bool f, const QString &) {
                            answered = true;
                            got = p;
                            found = f;
                        });
    QVERIFY(QTest::qWaitFor([&] { return answered; }, 30000));
    QVERIFY(!found && got.isEmpty());

    QVERIFY2(!FileContent(ConfigFile()).contains(password.toUtf8()), "the password reached cfg.conf");
    QVERIFY2(!FlushedLogText(m_dataDir.MeterDir()).contains(password), "the password reached the log");
}

void TestServerSettingDialog::openingTellsThereIsNoStore()
{
    ConfigMgr::GetInstance()->GetValues()->server.user = QStringLiteral("ops");
    ConfigMgr::GetInstance()->GetValues()->server.host = QStringLiteral("broker.lan");
    ServerSettingDialog dialog;
    QLabel *note = Child<QLabel>(&dialog, "passwordStoreLabel");
    QVERIFY(QTest::qWaitFor([&] { return !note->text().isEmpty(); }, 30000));
    QCOMPARE(note->text(), QStringLiteral("没有可用的系统密码库，密码只在本次运行中有效。"));

    // Without a user there is no password to keep, and nothing to say.
    ConfigMgr::GetInstance()->GetValues()->server.user.clear();
    ServerSettingDialog anonymous;
    QVERIFY(Child<QLabel>(&anonymous, "passwordStoreLabel")->text().isEmpty());
}

void TestServerSettingDialog::showsThePublishingStatus_data()
{
    QTest::addColumn<MqttStatus>("status");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::newRow("connecting") << MqttStatus::Connecting << "连接中" << "connecting";
    QTest::newRow("refused") << MqttStatus::Refused << "被拒绝" << "refused";
    QTest::newRow("TLS handshake") << MqttStatus::TlsHandshakeFailed << "TLS 握手失败（服务器可能未启用 TLS）"
                                   << "TLS handshake failed (the broker may not use TLS)";
    QTest::newRow("untrusted certificate") << MqttStatus::TlsCertificateUntrusted << "TLS 证书不受信任"
                                           << "TLS certificate not trusted";
    QTest::newRow("another host's certificate") << MqttStatus::TlsHostMismatch << "TLS 证书与服务器地址不符"
                                                << "TLS certificate does not match the server address";
    QTest::newRow("CA file") << MqttStatus::TlsCaFileUnusable << "TLS CA 证书文件无法使用"
                             << "TLS CA file cannot be used";
    QTest::newRow("closed") << MqttStatus::ClosedByBroker << "连接被服务器关闭" << "connection closed by the broker";
    QTest::newRow("closed, no TLS") << MqttStatus::ClosedWithoutTls << "连接被服务器关闭（服务器可能要求 TLS）"
                                    << "connection closed by the broker (it may require TLS)";
}

// The dialog follows the publisher's state while open, growing for a reason
// that takes more lines; the main window's line says the same after its "服务器: ".
void TestServerSettingDialog::showsThePublishingStatus()
{
    QFETCH(MqttStatus, status);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    for (const bool inEnglish : {false, true}) {
        QTranslator catalogue;
        if (inEnglish) {
            QVERIFY(catalogue.load(QStringLiteral(":/lang/res/tr_en.qm")));
            QVERIFY(QCoreApplication::installTranslator(&catalogue));
        }
        ServerSettingDialog dialog;
        dialog.show();
        QLabel *label = Child<QLabel>(&dialog, "statusLabel");
        QCOMPARE(label->text(), inEnglish ? QStringLiteral("off") : QStringLiteral("未启用"));
        QCOMPARE(Child<QLabel>(&dialog, "statusCaptionLabel")->text(),
                 inEnglish ? QStringLiteral("Connection") : QStringLiteral("连接状态"));
        emit MqttService::GetInstance()->StatusChanged(status, 3);
        const QString text = inEnglish ? english : chinese;
        QCOMPARE(label->text(), text);
        // Wrapped or not, the whole reason is shown.
        QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
        QCOMPARE(MainWidget::PublishingText(status, 0),
                 (inEnglish ? QStringLiteral("Server: ") : QStringLiteral("服务器: ")) + text);
        emit MqttService::GetInstance()->StatusChanged(MqttStatus::Off, 0);
        QCOMPARE(label->text(), inEnglish ? QStringLiteral("off") : QStringLiteral("未启用"));
    }
}

QTEST_MAIN(TestServerSettingDialog)
#include "test_serversettingdialog.moc"
