// The alarm threshold dialog against a fake meter on a pseudo-terminal: what
// it shows after its read and which writes reach the meter on Save.
#include "base/configmgr.h"
#include "base/datadir.h"
#include "protocol/request.h"
#include "serial/serialportmgr.h"
#include "support/messageboxwatcher.h"
#include "support/meterfixture.h"
#include "ui/settingdialog.h"

#include "fakemeter.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>

#include <map>

namespace {

// Read and first registers of the six threshold writes.
constexpr std::uint16_t kThresholdsReg = 0x0032;
constexpr std::uint16_t kTemperatureReg = 0x0032;
constexpr std::uint16_t kVoltageReg = 0x0033;
constexpr std::uint16_t kCurrentReg = 0x0034;
constexpr std::uint16_t kPowerReg = 0x0036;
constexpr std::uint16_t kWorkTimeReg = 0x0038;
constexpr std::uint16_t kEnergyReg = 0x003A;
const std::uint16_t kWriteRegs[] = {kTemperatureReg, kVoltageReg, kCurrentReg, kPowerReg, kWorkTimeReg, kEnergyReg};

const char *const kFields[] = {"VWarningValueLineEdit",         "IWarningValueLineEdit",
                               "WWarningValueLineEdit",         "KWHWarningValueLineEdit",
                               "delayTimeWarningValueLineEdit", "temperatureWarningValueLineEdit"};

FakeMeterThresholds Thresholds(double volts, double amperes, double watts, double kwh, int hhmm, int degrees)
{
    FakeMeterThresholds t;
    t.voltage = volts;
    t.current = amperes;
    t.power = watts;
    t.energyKwh = kwh;
    t.workTimeHhmm = hhmm;
    t.temperature = degrees;
    return t;
}

// The registers' counts behind the thresholds: tenths of a volt, mA, tenths
// of a watt, Wh, degrees, HHMM.
QList<qint64> Counts(const FakeMeterThresholds &t)
{
    return {std::llround(t.voltage * 10), std::llround(t.current * 1000), std::llround(t.power * 10),
            std::llround(t.energyKwh * 1000), t.temperature, t.workTimeHhmm};
}

} // namespace

Q_DECLARE_METATYPE(FakeMeterThresholds)

class TestSettingDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readFillsFields_data();
    void readFillsFields();
    void unchangedSaveSendsNothingAndSavesPrice();
    void changedFieldsAreSent();
    void untouchedThresholdsRoundTrip_data();
    void untouchedThresholdsRoundTrip();
    void typedKeys_data();
    void typedKeys();
    void unsendableFieldRefusedAtSave_data();
    void unsendableFieldRefusedAtSave();
    void refusalInEnglish();
    void unchangedValueOutsideRangeIsKept();
    void failedStepKeepsEarlierWrites();
    void unansweredWriteEndsSave_data();
    void unansweredWriteEndsSave();
    void readLeavesGuiThreadFree();
    void closeDuringReadDropsItsReply();
    void closeDuringSaveEndsTheChain();
    void failedReadLeavesFieldsEmpty();
    void cancelClosesWithoutSending();

private:
    // A dialog whose read has finished: its fields are filled (or its error
    // box was answered).
    SettingDialog *OpenDialog();
    QLineEdit *Field(SettingDialog *dialog, const char *name);
    static QPushButton *SaveButton(SettingDialog *dialog);
    // Clicks Save and waits until the dialog has closed or is ready again;
    // false if it did neither.
    bool Save(QPointer<SettingDialog> dialog);
    // Waits until everything queued on the port before now has ended.
    static bool PortDrained();
    // Writes the meter received per register since the last Snapshot().
    int WritesTo(std::uint16_t reg) { return m_meter->RequestsFor(reg) - m_snapshot[reg]; }
    void Snapshot();
    int AllWrites();
    [[nodiscard]] QByteArray ConfigFile() const;
    // A refused Save: the one box, nothing sent, nothing kept, the dialog open.
    void VerifyRefused(QPointer<SettingDialog> dialog, const QByteArray &fileBefore, const QString &box);

    MeterFixture m_fixture;
    FakeMeter *m_meter = nullptr;
    MessageBoxWatcher *m_boxes = nullptr;
    std::map<std::uint16_t, int> m_snapshot;
};

void TestSettingDialog::initTestCase()
{
    QVERIFY(m_fixture.Start(1));
    m_meter = &m_fixture.Meter(0);
    QVERIFY(SerialPortMgr::GetInstance()->OpenPort(m_meter->PortPath(), QStringLiteral("Meter"), 9600));
}

void TestSettingDialog::cleanupTestCase()
{
    m_fixture.Reset();
}

void TestSettingDialog::init()
{
    m_meter->ClearFaults();
    m_meter->SetThresholds(Thresholds(230.5, 5, 2200, 100, 130, 60));
    ConfigMgr::GetInstance()->GetValues()->price = 0.6;
    QVERIFY(ConfigMgr::GetInstance()->SaveAll());
    m_boxes = new MessageBoxWatcher(this);
}

void TestSettingDialog::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
    // Deleting a dialog may take its tooltip with it.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget> &w : windows)
        if (qobject_cast<SettingDialog *>(w.data()))
            delete w.data();
}

SettingDialog *TestSettingDialog::OpenDialog()
{
    auto *dialog = new SettingDialog();
    dialog->show();
    QLineEdit *voltage = Field(dialog, "VWarningValueLineEdit");
    QPushButton *save = SaveButton(dialog);
    // 200 ms until the read, then the exchange.
    const auto done = [&] {
        return (!voltage->text().isEmpty() || !m_boxes->Boxes().isEmpty()) && save->isEnabled();
    };
    if (!QTest::qWaitFor(done, 10000))
        qWarning("the threshold read did not finish");
    Snapshot();
    return dialog;
}

QLineEdit *TestSettingDialog::Field(SettingDialog *dialog, const char *name)
{
    auto *edit = dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
    Q_ASSERT(edit);
    return edit;
}

QPushButton *TestSettingDialog::SaveButton(SettingDialog *dialog)
{
    auto *button = dialog->findChild<QPushButton *>(QStringLiteral("saveButton"));
    Q_ASSERT(button);
    return button;
}

bool TestSettingDialog::Save(QPointer<SettingDialog> dialog)
{
    QPushButton *button = SaveButton(dialog);
    button->click();
    return QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible() || button->isEnabled(); }, 10000);
}

bool TestSettingDialog::PortDrained()
{
    QObject context;
    bool ended = false;
    if (!SerialPortMgr::GetInstance()->SubmitRequest(QueryVoltageRequest(), &context,
                                                     [&ended](ExchangeResult) { ended = true; }))
        return false;
    return QTest::qWaitFor([&ended] { return ended; }, 10000);
}

void TestSettingDialog::Snapshot()
{
    for (std::uint16_t reg : kWriteRegs)
        m_snapshot[reg] = m_meter->RequestsFor(reg);
}

int TestSettingDialog::AllWrites()
{
    int writes = 0;
    for (std::uint16_t reg : kWriteRegs)
        writes += WritesTo(reg);
    return writes;
}

void TestSettingDialog::VerifyRefused(QPointer<SettingDialog> dialog, const QByteArray &fileBefore,
                                      const QString &box)
{
    QCOMPARE(m_boxes->Summary(), QStringList{box});
    QCOMPARE(m_boxes->Boxes().first().icon, QMessageBox::Warning);
    QVERIFY(!m_boxes->Boxes().first().hasParent);
    QVERIFY(PortDrained());
    QCOMPARE(AllWrites(), 0);
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->price, 0.6);
    QCOMPARE(ConfigFile(), fileBefore);
    QVERIFY(!dialog.isNull());
    QVERIFY(dialog->isVisible());
    QVERIFY(SaveButton(dialog)->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

QByteArray TestSettingDialog::ConfigFile() const
{
    QFile file(GetDataDir() + QStringLiteral("/cfg.conf"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestSettingDialog::readFillsFields_data()
{
    QTest::addColumn<double>("volts");
    QTest::addColumn<int>("hhmm");
    QTest::addColumn<QStringList>("fields");

    // The working-time register holds hours x 100 + minutes.
    QTest::newRow("230.5 V, 90 min") << 230.5 << 130
                                    << QStringList{"230.5", "5.000", "2200.0", "100.000", "1:30", "60"};
    QTest::newRow("100 min") << 220.0 << 140 << QStringList{"220.0", "5.000", "2200.0", "100.000", "1:40", "60"};
    QTest::newRow("5 min") << 0.0 << 5 << QStringList{"0.0", "5.000", "2200.0", "100.000", "0:05", "60"};
    QTest::newRow("5999 min") << 250.0 << 9959
                              << QStringList{"250.0", "5.000", "2200.0", "100.000", "99:59", "60"};
}

void TestSettingDialog::readFillsFields()
{
    QFETCH(double, volts);
    QFETCH(int, hhmm);
    QFETCH(QStringList, fields);
    m_meter->SetThresholds(Thresholds(volts, 5, 2200, 100, hhmm, 60));

    SettingDialog *dialog = OpenDialog();
    QStringList shown;
    for (const char *name : kFields)
        shown << Field(dialog, name)->text();
    QCOMPARE(shown, fields);
    QCOMPARE(Field(dialog, "pricelineEdit")->text(), QStringLiteral("0.60"));
    QVERIFY(m_boxes->Boxes().isEmpty());
    // Named after the meter it reads and writes.
    QCOMPARE(dialog->windowTitle(), QStringLiteral("提示设置 - Meter（%1）").arg(m_meter->PortPath()));
}

void TestSettingDialog::unchangedSaveSendsNothingAndSavesPrice()
{
    QPointer<SettingDialog> dialog = OpenDialog();
    Field(dialog, "pricelineEdit")->setText(QStringLiteral("1.25"));
    QVERIFY(Save(dialog));

    for (std::uint16_t reg : kWriteRegs)
        QCOMPARE(WritesTo(reg), 0);
    QVERIFY(m_boxes->Boxes().isEmpty());
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->price, 1.25);
    QVERIFY2(ConfigFile().contains("price=1.25"), ConfigFile().constData());
    QTRY_VERIFY(dialog.isNull()); // closed and deleted
}

void TestSettingDialog::changedFieldsAreSent()
{
    QPointer<SettingDialog> dialog = OpenDialog();
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("240"));
    Field(dialog, "IWarningValueLineEdit")->setText(QStringLiteral("7.5"));
    Field(dialog, "WWarningValueLineEdit")->setText(QStringLiteral("3000.5"));
    Field(dialog, "KWHWarningValueLineEdit")->setText(QStringLiteral("250.125"));
    Field(dialog, "temperatureWarningValueLineEdit")->setText(QStringLiteral("75"));
    Field(dialog, "delayTimeWarningValueLineEdit")->setText(QStringLiteral("2:30"));
    m_meter->SetReplyDelay(50);
    QPushButton *save = SaveButton(dialog);
    save->click();
    // The first write is queued; the rest follow its acknowledgement.
    QVERIFY(!save->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    QVERIFY(!QApplication::overrideCursor());

    for (std::uint16_t reg : kWriteRegs)
        QCOMPARE(WritesTo(reg), 1);
    const FakeMeterThresholds t = m_meter->Thresholds();
    QCOMPARE(t.voltage, 240.0);
    QCOMPARE(t.current, 7.5);
    QCOMPARE(t.power, 3000.5);
    QCOMPARE(t.energyKwh, 250.125);
    QCOMPARE(t.temperature, 75);
    QCOMPARE(t.workTimeHhmm, 230);   // 2 h 30 min
    QVERIFY(m_boxes->Boxes().isEmpty());
}

void TestSettingDialog::untouchedThresholdsRoundTrip_data()
{
    QTest::addColumn<FakeMeterThresholds>("meter");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("changed"); // index in Counts
    QTest::addColumn<qint64>("count"); // what that register holds after the save

    const FakeMeterThresholds odd = Thresholds(230.5, 7.776, 3000.7, 12345.678, 9959, 65);
    QTest::newRow("voltage only, 5999 min kept") << odd << "VWarningValueLineEdit" << "240" << 0 << qint64(2400);
    QTest::newRow("voltage only, top counts kept")
        << Thresholds(250, 2147483.647, 214748364.7, 2147483.647, 109215, 65535) << "VWarningValueLineEdit" << "240"
        << 0 << qint64(2400);
    QTest::newRow("voltage only, a tenth written exactly")
        << odd << "VWarningValueLineEdit" << "230.7" << 0 << qint64(2307);
    QTest::newRow("current only, written exactly") << odd << "IWarningValueLineEdit" << "7.777" << 1 << qint64(7777);
    QTest::newRow("power only, written exactly") << odd << "WWarningValueLineEdit" << "1000.1" << 2 << qint64(10001);
    QTest::newRow("energy only, written exactly") << odd << "KWHWarningValueLineEdit" << "0.001" << 3 << qint64(1);
    QTest::newRow("working time only, 99:58") << odd << "delayTimeWarningValueLineEdit" << "99:58" << 5
                                              << qint64(9958);
}

// What the dialog read and the user left alone goes back to the meter as it
// was: the other registers compared count for count before and after.
void TestSettingDialog::untouchedThresholdsRoundTrip()
{
    QFETCH(FakeMeterThresholds, meter);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, changed);
    QFETCH(qint64, count);
    m_meter->SetThresholds(meter);
    const QList<qint64> before = Counts(m_meter->Thresholds());

    for (int save = 0; save < 2; ++save) {
        QPointer<SettingDialog> dialog = OpenDialog();
        if (save == 0)
            Field(dialog, qPrintable(field))->setText(typed);
        QVERIFY(Save(dialog));
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(m_boxes->Boxes().isEmpty());
        // The second save, of nothing changed, writes nothing.
        QCOMPARE(AllWrites(), save == 0 ? 1 : 0);
    }
    QList<qint64> expected = before;
    expected[changed] = count;
    QCOMPARE(Counts(m_meter->Thresholds()), expected);
}

void TestSettingDialog::typedKeys_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown"); // what the field kept of the keys
    QTest::addColumn<int>("reg");       // written on Save; -1: the price, kept in cfg.conf
    QTest::addColumn<QString>("box");   // empty: Save goes through

    const QString volts = "VWarningValueLineEdit";
    const QString amperes = "IWarningValueLineEdit";
    const QString watts = "WWarningValueLineEdit";
    const QString kwh = "KWHWarningValueLineEdit";
    const QString hours = "delayTimeWarningValueLineEdit";
    const QString degrees = "temperatureWarningValueLineEdit";
    const QString price = "pricelineEdit";
    const int v = kVoltageReg, a = kCurrentReg, w = kPowerReg, e = kEnergyReg, h = kWorkTimeReg, t = kTemperatureReg;
    const QString voltageRange = "电压报警值无效，请输入0.0到6553.5之间的数值。";
    const QString energyRange = "电能报警值无效，请输入0.000到2147483.647之间的数值。";
    const QString hoursRange = "延时报警值无效，请输入0:01到1092:15之间的数值。";

    QTest::newRow("volts") << volts << "250" << "250" << v << "";
    QTest::newRow("volts, minus refused") << volts << "-5" << "5" << v << "";
    QTest::newRow("volts, letters refused") << volts << "2a4x0" << "240" << v << "";
    QTest::newRow("volts and a tenth") << volts << "231.5" << "231.5" << v << "";
    QTest::newRow("volts, second decimal refused") << volts << "231.55" << "231.5" << v << "";
    QTest::newRow("volts, a fifth digit above the register") << volts << "65536" << "65536" << v << voltageRange;
    QTest::newRow("volts, the register's top") << volts << "6553.5" << "6553.5" << v << "";
    QTest::newRow("volts above the register") << volts << "7000" << "7000" << v << voltageRange;
    QTest::newRow("amperes") << amperes << "7.5" << "7.5" << a << "";
    QTest::newRow("amperes, fourth decimal refused") << amperes << "1.2345" << "1.234" << a << "";
    QTest::newRow("amperes, exponent refused") << amperes << "1e3" << "13" << a << "";
    QTest::newRow("amperes, minus refused") << amperes << "-1" << "1" << a << "";
    QTest::newRow("watts, second decimal refused") << watts << "3000.55" << "3000.5" << w << "";
    QTest::newRow("watts, top") << watts << "214748364.7" << "214748364.7" << w << "";
    QTest::newRow("kWh, top") << kwh << "2147483.647" << "2147483.647" << e << "";
    QTest::newRow("kWh above the register") << kwh << "2147483.648" << "2147483.648" << e << energyRange;
    QTest::newRow("h:mm") << hours << "2:30" << "2:30" << h << "";
    QTest::newRow("whole hours") << hours << "15" << "15" << h << "";
    QTest::newRow("h:mm, one minute") << hours << "0:01" << "0:01" << h << "";
    QTest::newRow("h:mm, counter's top") << hours << "1092:15" << "1092:15" << h << "";
    QTest::newRow("h:mm zero") << hours << "0:00" << "0:00" << h << hoursRange;
    QTest::newRow("h:mm, decimal point refused") << hours << "1.5" << "15" << h << "";
    QTest::newRow("h:mm, minutes past 59 refused") << hours << "1:75" << "1:5" << h << hoursRange;
    QTest::newRow("h:mm, third minute digit refused") << hours << "2:305" << "2:30" << h << "";
    QTest::newRow("h:mm above the counter") << hours << "1092:16" << "1092:16" << h << hoursRange;
    QTest::newRow("degrees, minus refused") << degrees << "-5" << "5" << t << "";
    QTest::newRow("degrees, decimal point refused") << degrees << "1.5" << "15" << t << "";
    QTest::newRow("degrees, top") << degrees << "65535" << "65535" << t << "";
    QTest::newRow("degrees above the register") << degrees << "65536" << "65536" << t
                                                << "温度报警值无效，请输入0到65535之间的数值。";
    QTest::newRow("price") << price << "1.25" << "1.25" << -1 << "";
    QTest::newRow("price, third decimal refused") << price << "1.005" << "1.00" << -1 << "";
    QTest::newRow("price above the bound") << price << "10000" << "10000" << -1
                                           << "电费单价无效，请输入0.00到9999.99之间的数值。";
    QTest::newRow("price, word refused") << price << "abc" << "" << -1 << "电费单价为空，请输入0.00到9999.99之间的数值。";
}

// Keys typed into a field: what it keeps, and whether Save then sends it.
void TestSettingDialog::typedKeys()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(int, reg);
    QFETCH(QString, box);

    const QByteArray fileBefore = ConfigFile();
    QPointer<SettingDialog> dialog = OpenDialog();
    auto *edit = dialog->findChild<QLineEdit *>(field);
    edit->clear();
    QToolTip::hideText();
    QTest::keyClicks(edit, keys);
    QCOMPARE(edit->text(), shown);
    // A key dropped is said at once, under the field.
    const bool dropped = shown.size() < keys.size();
    QVERIFY2((QToolTip::isVisible() && QToolTip::text().startsWith(QStringLiteral("只能输入"))) == dropped,
             qPrintable(QToolTip::text()));
    QVERIFY(Save(dialog));

    if (!box.isEmpty()) {
        VerifyRefused(dialog, fileBefore, QStringLiteral("警告|") + box);
        return;
    }
    QVERIFY(m_boxes->Boxes().isEmpty());
    QTRY_VERIFY(dialog.isNull());
    if (reg >= 0) {
        QCOMPARE(WritesTo(static_cast<std::uint16_t>(reg)), 1);
        QCOMPARE(AllWrites(), 1);
    } else {
        QCOMPARE(AllWrites(), 0);
        QCOMPARE(ConfigMgr::GetInstance()->GetValues()->price, shown.toDouble());
        QVERIFY2(ConfigFile().contains("price=" + QByteArray::number(shown.toDouble())), ConfigFile().constData());
    }
}

void TestSettingDialog::unsendableFieldRefusedAtSave_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");

    // Text put in by the program, which no validator sees.
    QTest::newRow("voltage empty") << "VWarningValueLineEdit" << ""
                                   << "电压报警值为空，请输入0.0到6553.5之间的数值。";
    QTest::newRow("negative voltage") << "VWarningValueLineEdit" << "-5"
                                      << "电压报警值无效，请输入0.0到6553.5之间的数值。";
    QTest::newRow("voltage the register can't carry") << "VWarningValueLineEdit" << "6553.6"
                                                      << "电压报警值无效，请输入0.0到6553.5之间的数值。";
    QTest::newRow("voltage word") << "VWarningValueLineEdit" << "abc"
                                  << "电压报警值无效，请输入0.0到6553.5之间的数值。";
    QTest::newRow("current empty") << "IWarningValueLineEdit" << " "
                                   << "电流报警值为空，请输入0.000到2147483.647之间的数值。";
    QTest::newRow("negative current") << "IWarningValueLineEdit" << "-0.1"
                                      << "电流报警值无效，请输入0.000到2147483.647之间的数值。";
    QTest::newRow("current too large") << "IWarningValueLineEdit" << "2147483.648"
                                       << "电流报警值无效，请输入0.000到2147483.647之间的数值。";
    QTest::newRow("current below a milliampere") << "IWarningValueLineEdit" << "1.0005"
                                                 << "电流报警值无效，请输入0.000到2147483.647之间的数值。";
    QTest::newRow("power too large") << "WWarningValueLineEdit" << "214748364.8"
                                     << "功率报警值无效，请输入0.0到214748364.7之间的数值。";
    QTest::newRow("energy word") << "KWHWarningValueLineEdit" << "many"
                                 << "电能报警值无效，请输入0.000到2147483.647之间的数值。";
    QTest::newRow("zero hours") << "delayTimeWarningValueLineEdit" << "0"
                                << "延时报警值无效，请输入0:01到1092:15之间的数值。";
    QTest::newRow("negative hours") << "delayTimeWarningValueLineEdit" << "-1"
                                    << "延时报警值无效，请输入0:01到1092:15之间的数值。";
    QTest::newRow("hours as a fraction") << "delayTimeWarningValueLineEdit" << "2.5"
                                         << "延时报警值无效，请输入0:01到1092:15之间的数值。";
    QTest::newRow("hours too large") << "delayTimeWarningValueLineEdit" << "21474837"
                                     << "延时报警值无效，请输入0:01到1092:15之间的数值。";
    QTest::newRow("negative temperature") << "temperatureWarningValueLineEdit" << "-5"
                                          << "温度报警值无效，请输入0到65535之间的数值。";
    QTest::newRow("temperature too large") << "temperatureWarningValueLineEdit" << "65536"
                                           << "温度报警值无效，请输入0到65535之间的数值。";
    QTest::newRow("price empty") << "pricelineEdit" << "" << "电费单价为空，请输入0.00到9999.99之间的数值。";
    QTest::newRow("price word") << "pricelineEdit" << "cheap" << "电费单价无效，请输入0.00到9999.99之间的数值。";
    QTest::newRow("negative price") << "pricelineEdit" << "-1" << "电费单价无效，请输入0.00到9999.99之间的数值。";
    QTest::newRow("price too large") << "pricelineEdit" << "10000" << "电费单价无效，请输入0.00到9999.99之间的数值。";
}

void TestSettingDialog::unsendableFieldRefusedAtSave()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, box);

    const QByteArray fileBefore = ConfigFile();
    QPointer<SettingDialog> dialog = OpenDialog();
    // Every field changed and sendable, so a write shows that Save went ahead.
    const QStringList changed{"240", "7.5", "3000.5", "250.125", "3", "75"};
    for (int i = 0; i < changed.size(); ++i)
        Field(dialog, kFields[i])->setText(changed.at(i));
    Field(dialog, "pricelineEdit")->setText(QStringLiteral("0.9"));
    dialog->findChild<QLineEdit *>(field)->setText(text);
    QVERIFY(Save(dialog));

    VerifyRefused(dialog, fileBefore, QStringLiteral("警告|") + box);
}

void TestSettingDialog::refusalInEnglish()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/res/tr_en.qm")));
    QCoreApplication::installTranslator(&english);
    const QByteArray fileBefore = ConfigFile();
    QPointer<SettingDialog> dialog = OpenDialog();
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("7000"));
    QVERIFY(Save(dialog));
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("240"));
    Field(dialog, "pricelineEdit")->clear();
    QVERIFY(Save(dialog));
    QCoreApplication::removeTranslator(&english);

    QCOMPARE(m_boxes->Summary(),
             (QStringList{"Warning|Voltage Alarm Value is not valid: enter a number from 0.0 to 6553.5.",
                          "Warning|Price is empty: enter a number from 0.00 to 9999.99."}));
    QCOMPARE(AllWrites(), 0);
    QCOMPARE(ConfigFile(), fileBefore);
}

void TestSettingDialog::unchangedValueOutsideRangeIsKept()
{
    // No working-time threshold: 0 hours, which can't be sent but needn't be.
    m_meter->SetThresholds(Thresholds(230, 5, 2200, 100, 0, 60));
    QPointer<SettingDialog> dialog = OpenDialog();
    QCOMPARE(Field(dialog, "delayTimeWarningValueLineEdit")->text(), QStringLiteral("0:00"));
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("240"));
    QVERIFY(Save(dialog));

    QVERIFY(m_boxes->Boxes().isEmpty());
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(WritesTo(kVoltageReg), 1);
    QCOMPARE(AllWrites(), 1);
}

void TestSettingDialog::failedStepKeepsEarlierWrites()
{
    QPointer<SettingDialog> dialog = OpenDialog();
    m_meter->SetSilentRegister(kCurrentReg, true);
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("245"));
    Field(dialog, "IWarningValueLineEdit")->setText(QStringLiteral("6"));
    Field(dialog, "WWarningValueLineEdit")->setText(QStringLiteral("1000"));
    QVERIFY(Save(dialog));

    QCOMPARE(m_boxes->Summary(), QStringList{"警告|设置电流报警值失败"});
    QCOMPARE(WritesTo(kVoltageReg), 1);
    QCOMPARE(m_meter->Thresholds().voltage, 245.0);
    QCOMPARE(WritesTo(kCurrentReg), 1);
    QCOMPARE(WritesTo(kPowerReg), 0);
    QVERIFY(!dialog.isNull());

    // The voltage is now the last known value: a second Save does not resend it.
    m_meter->SetSilentRegister(kCurrentReg, false);
    m_boxes->Clear();
    QVERIFY(Save(dialog));
    QVERIFY(m_boxes->Boxes().isEmpty());
    QCOMPARE(WritesTo(kVoltageReg), 1);
    QCOMPARE(WritesTo(kCurrentReg), 2);
    QCOMPARE(WritesTo(kPowerReg), 1);
    QCOMPARE(m_meter->Thresholds().current, 6.0);
    QTRY_VERIFY(dialog.isNull());
}

void TestSettingDialog::unansweredWriteEndsSave_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("voltage") << "VWarningValueLineEdit" << "240" << int(kVoltageReg)
                             << QStringList{"警告|设置电压报警值失败"};
    QTest::newRow("current") << "IWarningValueLineEdit" << "7.5" << int(kCurrentReg)
                             << QStringList{"警告|设置电流报警值失败"};
    QTest::newRow("power") << "WWarningValueLineEdit" << "3000.5" << int(kPowerReg)
                           << QStringList{"警告|设置功率报警值失败"};
    QTest::newRow("energy") << "KWHWarningValueLineEdit" << "250.125" << int(kEnergyReg)
                            << QStringList{"警告|设置电能报警值失败"};
    // These two fail silently.
    QTest::newRow("temperature") << "temperatureWarningValueLineEdit" << "75" << int(kTemperatureReg)
                                 << QStringList();
    QTest::newRow("working time") << "delayTimeWarningValueLineEdit" << "3" << int(kWorkTimeReg) << QStringList();
}

void TestSettingDialog::unansweredWriteEndsSave()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, reg);
    QFETCH(QStringList, boxes);
    const QByteArray fileBefore = ConfigFile();
    QPointer<SettingDialog> dialog = OpenDialog();
    m_meter->SetSilentRegister(static_cast<std::uint16_t>(reg), true);
    // The working time is the last step: changed too, it shows whether the save went on.
    Field(dialog, "delayTimeWarningValueLineEdit")->setText(QStringLiteral("3"));
    dialog->findChild<QLineEdit *>(field)->setText(text);
    QVERIFY(Save(dialog));

    QCOMPARE(m_boxes->Summary(), boxes);
    QCOMPARE(WritesTo(static_cast<std::uint16_t>(reg)), 1);
    if (reg != kWorkTimeReg)
        QCOMPARE(WritesTo(kWorkTimeReg), 0);
    QVERIFY(!dialog.isNull());
    QVERIFY(dialog->isVisible());
    QVERIFY(SaveButton(dialog)->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(ConfigFile(), fileBefore);
}

void TestSettingDialog::readLeavesGuiThreadFree()
{
    m_meter->SetSilent(true);
    QPointer<SettingDialog> dialog = new SettingDialog();
    dialog->show();
    QPushButton *save = SaveButton(dialog);
    // A 5 ms timer of the GUI thread: while the read is out (Save disabled) it must keep firing.
    int ticksWhileReading = 0;
    int ticksWithoutWaitCursor = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        if (dialog.isNull() || save->isEnabled())
            return;
        ++ticksWhileReading;
        if (!QApplication::overrideCursor() || QApplication::overrideCursor()->shape() != Qt::WaitCursor)
            ++ticksWithoutWaitCursor;
    });
    ticker.start(5);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Summary(), QStringList{"警告|查询报警阀值参数出错"}, 10000);
    ticker.stop();

    // The line waits 200 ms for a reply: a few dozen ticks, a handful at the very least.
    QVERIFY2(ticksWhileReading >= 5, qPrintable(QString::number(ticksWhileReading)));
    QCOMPARE(ticksWithoutWaitCursor, 0);
    QVERIFY(save->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    for (const char *name : kFields)
        QVERIFY2(Field(dialog, name)->text().isEmpty(), name);
}

void TestSettingDialog::closeDuringReadDropsItsReply()
{
    m_meter->SetSilent(true);
    const int readsBefore = m_meter->RequestsFor(kThresholdsReg);
    QPointer<SettingDialog> dialog = new SettingDialog();
    dialog->show();
    QPushButton *save = SaveButton(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!save->isEnabled(), 5000);
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(!QApplication::overrideCursor());

    // The read has ended (unanswered) once what was queued after it has.
    m_meter->SetSilent(false);
    QVERIFY(PortDrained());
    QVERIFY(m_meter->RequestsFor(kThresholdsReg) > readsBefore);
    QVERIFY(m_boxes->Boxes().isEmpty());
}

void TestSettingDialog::closeDuringSaveEndsTheChain()
{
    const QByteArray fileBefore = ConfigFile();
    QPointer<SettingDialog> dialog = OpenDialog();
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("241"));
    Field(dialog, "IWarningValueLineEdit")->setText(QStringLiteral("6.5"));
    m_meter->SetReplyDelay(100);
    SaveButton(dialog)->click();
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(!QApplication::overrideCursor());

    // The voltage write was already on its way and is answered; nothing follows it.
    QVERIFY(PortDrained());
    QCOMPARE(WritesTo(kVoltageReg), 1);
    QCOMPARE(m_meter->Thresholds().voltage, 241.0);
    QCOMPARE(WritesTo(kCurrentReg), 0);
    QVERIFY(m_boxes->Boxes().isEmpty());
    QCOMPARE(ConfigFile(), fileBefore);
}

void TestSettingDialog::failedReadLeavesFieldsEmpty()
{
    m_meter->SetSilent(true);
    QPointer<SettingDialog> dialog = OpenDialog();
    QCOMPARE(m_boxes->Summary(), QStringList{"警告|查询报警阀值参数出错"});
    for (const char *name : kFields)
        QVERIFY2(Field(dialog, name)->text().isEmpty(), name);

    // Empty fields can't be sent: the first one is named.
    m_meter->SetSilent(false);
    m_boxes->Clear();
    QVERIFY(Save(dialog));
    QCOMPARE(m_boxes->Summary(), QStringList{"警告|电压报警值为空，请输入0.0到6553.5之间的数值。"});
    QCOMPARE(AllWrites(), 0);

    // Every last known value is 0 now: a 0 is unchanged, anything else is sent.
    m_boxes->Clear();
    const QStringList typed{"0", "0", "12.5", "0", "1", "0"};
    for (int i = 0; i < typed.size(); ++i)
        Field(dialog, kFields[i])->setText(typed.at(i));
    Snapshot();
    QVERIFY(Save(dialog));
    QVERIFY(m_boxes->Boxes().isEmpty());
    QCOMPARE(WritesTo(kVoltageReg), 0);
    QCOMPARE(WritesTo(kCurrentReg), 0);
    QCOMPARE(WritesTo(kPowerReg), 1);
    QCOMPARE(WritesTo(kEnergyReg), 0);
    QCOMPARE(WritesTo(kWorkTimeReg), 1);
    QCOMPARE(WritesTo(kTemperatureReg), 0);
    QCOMPARE(m_meter->Thresholds().power, 12.5);
    QTRY_VERIFY(dialog.isNull());
}

void TestSettingDialog::cancelClosesWithoutSending()
{
    QPointer<SettingDialog> dialog = OpenDialog();
    Field(dialog, "VWarningValueLineEdit")->setText(QStringLiteral("250"));
    Field(dialog, "pricelineEdit")->setText(QStringLiteral("3"));
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();

    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(WritesTo(kVoltageReg), 0);
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->price, 0.6);
}

QTEST_MAIN(TestSettingDialog)
#include "test_settingdialog.moc"
