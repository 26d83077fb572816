// The program's publisher as the window and the settings dialog drive it:
// started from the saved settings, restarted by the dialog's 确定 with the new
// ones, its status following along.
#include "base/configmgr.h"
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "mosquittobroker.h"
#include "mqtt/mqttservice.h"
#include "mqttsubscriber.h"
#include "support/testdatadir.h"
#include "ui/serversettingdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestMqttService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dialogRestartsWithTheNewSettings();
};

void TestMqttService::initTestCase()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/meter-test-bus");
}

void TestMqttService::dialogRestartsWithTheNewSettings()
{
    TestDataDir dataDir;
    QVERIFY(dataDir.IsValid());
    QVERIFY(QDir().mkpath(dataDir.MeterDir()));
    QVERIFY(InitLogger(dataDir.MeterDir()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((dataDir.MeterDir() + QStringLiteral("/meter.db")).toUtf8()), 0);
    QVERIFY(QDir().mkpath(dataDir.Path() + QStringLiteral("/broker")));
    MosquittoBroker broker(dataDir.Path() + QStringLiteral("/broker"));
    QVERIFY(broker.Start());
    MqttSubscriber subscriber(QStringLiteral("sub-service"), false);
    QVERIFY(subscriber.Connect(broker.Port(), QStringLiteral("#")));

    QVERIFY(ConfigMgr::GetInstance()->Load(dataDir.MeterDir()));
    ServerSetting &server = ConfigMgr::GetInstance()->GetValues()->server;
    server.enabled = true;
    server.host = QStringLiteral("127.0.0.1");
    server.port = broker.Port();
    server.prefix = QStringLiteral("first");
    MqttService *service = MqttService::GetInstance();
    QSignalSpy changes(service, &MqttService::StatusChanged);
    QCOMPARE(service->Status(), MqttStatus::Off);
    service->Start(dataDir.MeterDir());
    QVERIFY(QTest::qWaitFor([&] { return service->Status() == MqttStatus::Connected; }, 30000));
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(QStringLiteral("first/status")) == "online";
    }, 30000));
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().at(0).value<MqttStatus>(), MqttStatus::Connected);

    ServerSettingDialog dialog;
    dialog.show();
    dialog.findChild<QLineEdit *>(QStringLiteral("prefixLineEdit"))->setText(QStringLiteral("second"));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("pushButton_2")), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(QStringLiteral("first/status")) == "offline" &&
               subscriber.LastPayload(QStringLiteral("second/status")) == "online";
    }, 30000));
    QCOMPARE(service->Status(), MqttStatus::Connected);

    // Switched off in the dialog: the publisher goes and says so.
    ServerSettingDialog off;
    off.show();
    off.findChild<QCheckBox *>(QStringLiteral("enabledCheckBox"))->setChecked(false);
    QTest::mouseClick(off.findChild<QPushButton *>(QStringLiteral("pushButton_2")), Qt::LeftButton);
    QCOMPARE(service->Status(), MqttStatus::Off);
    QCOMPARE(changes.last().at(0).value<MqttStatus>(), MqttStatus::Off);
    QVERIFY(subscriber.WaitFor([&](const QList<MqttSubscriber::Message> &) {
        return subscriber.LastPayload(QStringLiteral("second/status")) == "offline";
    }, 30000));
    service->Stop();
    EnergyDbMgr::GetInstance()->Close();
}

QTEST_MAIN(TestMqttService)
#include "test_mqttservice.moc"
