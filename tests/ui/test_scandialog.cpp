// The scan dialog as a user drives it: its choices, a scan of fake meters on
// a pseudo-terminal, "添加" handing a meter on, and Stop.
#include "profiles/meterprofile.h"
#include "support/meterfixture.h"
#include "ui/scandialog.h"
#include "ui/settingportdialog.h"

#include "fakebus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <vector>

namespace {

template <typename T>
T *Child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromLatin1(name));
}

// Started as the user does, with a turnaround generous for a loaded machine.
void StartScan(ScanDialog &dialog, int first, int last)
{
    Child<QSpinBox>(&dialog, "firstAddressSpinBox")->setValue(first);
    Child<QSpinBox>(&dialog, "lastAddressSpinBox")->setValue(last);
    Child<QSpinBox>(&dialog, "turnaroundSpinBox")->setValue(150);
    QTest::mouseClick(Child<QPushButton>(&dialog, "startButton"), Qt::LeftButton);
}

MeterEndpoint SerialLine(const QString &path)
{
    MeterEndpoint line;
    line.device = path;
    return line;
}

} // namespace

class TestScanDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void choices_data();
    void choices();
    void scanAndAdd();
    void stop();
    void fromTerminalSettings();

private:
    MeterFixture m_fixture;
};

void TestScanDialog::initTestCase()
{
    QVERIFY(m_fixture.Start());
}

void TestScanDialog::cleanup()
{
    m_fixture.Reset();
}

void TestScanDialog::choices_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("serial") << int(LineKind::Serial);
    QTest::newRow("gateway") << int(LineKind::ModbusTcp);
}

// By default: 9600 baud of the five offered, 1-247, every profile with a
// probe; a gateway has no baud rates to choose.
void TestScanDialog::choices()
{
    QFETCH(int, kind);
    MeterEndpoint line = SerialLine(QStringLiteral("/dev/ttyUSB0"));
    line.kind = static_cast<LineKind>(kind);
    line.tcpPort = line.IsTcp() ? 502 : 0;
    ScanDialog dialog(line, nullptr);
    dialog.show();
    QCOMPARE(ScanDialog::OfferedBaudRates(), (QList<int>{2400, 4800, 9600, 19200, 38400}));
    for (int rate : ScanDialog::OfferedBaudRates()) {
        auto *box = Child<QCheckBox>(&dialog, qPrintable(QStringLiteral("baud%1CheckBox").arg(rate)));
        QVERIFY(box);
        QCOMPARE(box->isChecked(), rate == 9600);
        QCOMPARE(box->isVisible(), !line.IsTcp());
    }
    QStringList probing;
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All()) {
        if (profile.probe)
            probing << profile.id;
    }
    QVERIFY(probing.contains(QStringLiteral("default")));
    const BusScanSettings settings = dialog.Settings();
    QCOMPARE(settings.line.LineName(), line.LineName());
    QCOMPARE(settings.baudRates, QList<int>{9600});
    QCOMPARE(settings.firstAddress, 1);
    QCOMPARE(settings.lastAddress, 247);
    QCOMPARE(settings.profiles, probing);
    QVERIFY(settings.refusePolledLine);

    // No profile ticked: refused with a reason, nothing started.
    auto *list = Child<QListWidget>(&dialog, "profileList");
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    QVERIFY(!dialog.StartScan());
    QVERIFY(!dialog.Scanning());
    QVERIFY(!Child<QLabel>(&dialog, "statusLabel")->text().isEmpty());
}

// The meters found are listed; "添加" hands one to the terminal settings,
// and says so when they have no free row.
void TestScanDialog::scanAndAdd()
{
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(3);
    first.SetVoltage(221.0);
    second.SetAddress(8);
    second.SetVoltage(236.0);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.OpenPty());

    std::vector<BusScanFinding> added;
    bool freeRow = true;
    ScanDialog dialog(SerialLine(bus.PortPath()), [&](const BusScanFinding &finding) {
        if (!freeRow)
            return false;
        added.push_back(finding);
        return true;
    });
    dialog.show();
    QSignalSpy ended(&dialog, &ScanDialog::ScanEnded);
    StartScan(dialog, 1, 10);
    QVERIFY(dialog.Scanning());
    QVERIFY(!Child<QPushButton>(&dialog, "startButton")->isEnabled());
    QVERIFY(ended.wait(60000));
    QVERIFY(!dialog.Scanning());
    auto *progress = Child<QProgressBar>(&dialog, "progressBar");
    QCOMPARE(progress->value(), progress->maximum());

    auto *table = Child<QTableWidget>(&dialog, "foundTable");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("3"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("8"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("9600"));
    QVERIFY(table->item(1, 3)->text().startsWith(QStringLiteral("236.00")));

    auto *addSecond = qobject_cast<QPushButton *>(table->cellWidget(1, 4));
    QVERIFY(addSecond);
    QTest::mouseClick(addSecond, Qt::LeftButton);
    QCOMPARE(int(added.size()), 1);
    QCOMPARE(added[0].endpoint.address, 8);
    QCOMPARE(added[0].endpoint.baudRate, 9600);
    QCOMPARE(added[0].endpoint.device, bus.PortPath());
    QCOMPARE(added[0].endpoint.profile, QStringLiteral("default"));
    QVERIFY(!addSecond->isEnabled());

    freeRow = false;
    auto *addFirst = qobject_cast<QPushButton *>(table->cellWidget(0, 4));
    QTest::mouseClick(addFirst, Qt::LeftButton);
    QCOMPARE(int(added.size()), 1);
    QVERIFY(addFirst->isEnabled());
    QVERIFY(Child<QLabel>(&dialog, "statusLabel")->text() != QString());
}

// Stop ends a scan of every address at five baud rates long before its end.
void TestScanDialog::stop()
{
    FakeBus bus;
    QVERIFY(bus.OpenPty());
    ScanDialog dialog(SerialLine(bus.PortPath()), nullptr);
    dialog.show();
    for (int rate : ScanDialog::OfferedBaudRates())
        Child<QCheckBox>(&dialog, qPrintable(QStringLiteral("baud%1CheckBox").arg(rate)))->setChecked(true);
    Child<QCheckBox>(&dialog, "thoroughCheckBox")->setChecked(true);
    QSignalSpy ended(&dialog, &ScanDialog::ScanEnded);
    StartScan(dialog, 1, 247);
    auto *progress = Child<QProgressBar>(&dialog, "progressBar");
    QCOMPARE(progress->maximum(), 5 * 247);
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 2, 10000);
    QTest::mouseClick(Child<QPushButton>(&dialog, "stopButton"), Qt::LeftButton);
    QVERIFY(ended.wait(5000));
    QVERIFY(progress->value() < progress->maximum());
    QVERIFY(Child<QPushButton>(&dialog, "startButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(&dialog, "stopButton")->isEnabled());
}

// "扫描" on a settings row scans that row's line; "添加" fills the first free
// row with the meter's port, baud rate, address and profile.
void TestScanDialog::fromTerminalSettings()
{
    const std::optional<MeterProfile> sdm120 = ProfileRegistry::GetInstance()->Find(QStringLiteral("sdm120"));
    QVERIFY(sdm120);
    FakeMeter meter;
    meter.SetProfile(*sdm120);
    meter.SetAddress(4);
    meter.SetRequiredBaudRate(19200);
    FakeBus bus;
    bus.Attach(meter);
    QVERIFY(bus.OpenPty());

    SettingPortDialog settings;
    settings.show();
    Child<QComboBox>(&settings, "sp1ComboBox")->setCurrentText(bus.PortPath());
    QTest::mouseClick(Child<QPushButton>(&settings, "scanSP1Button"), Qt::LeftButton);
    auto *dialog = settings.findChild<ScanDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->Settings().line.LineName(), bus.PortPath());
    Child<QCheckBox>(dialog, "baud9600CheckBox")->setChecked(false);
    Child<QCheckBox>(dialog, "baud19200CheckBox")->setChecked(true);
    QSignalSpy ended(dialog, &ScanDialog::ScanEnded);
    StartScan(*dialog, 1, 6);
    QVERIFY(ended.wait(60000));
    auto *table = Child<QTableWidget>(dialog, "foundTable");
    QCOMPARE(table->rowCount(), 1);
    QTest::mouseClick(qobject_cast<QPushButton *>(table->cellWidget(0, 4)), Qt::LeftButton);

    // Row 1 names the port already: the meter goes to row 2.
    QCOMPARE(Child<QComboBox>(&settings, "sp2ComboBox")->currentText(), bus.PortPath());
    QCOMPARE(Child<QComboBox>(&settings, "rate2ComboBox")->currentText(), QStringLiteral("19200"));
    QCOMPARE(Child<QSpinBox>(&settings, "addr2SpinBox")->value(), 4);
    QCOMPARE(Child<QComboBox>(&settings, "profile2ComboBox")->currentData().toString(), QStringLiteral("sdm120"));
    QVERIFY(Child<QComboBox>(&settings, "sp3ComboBox")->currentText().isEmpty());
    dialog->close();
}

QTEST_MAIN(TestScanDialog)
#include "test_scandialog.moc"
