#include "base/configmgr.h"
#include "base/logger.h"
#include "support/portsettings.h"
#include "data/realtimedatamgr.h"
#include "fakebus.h"
#include "fakemeter.h"
#include "serial/serialportmgr.h"
#include "support/fakemeterset.h"
#include "support/messageboxwatcher.h"
#include "support/scopedcatalogue.h"
#include "ui/savedmeteropener.h"
#include "ui/settingportdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QAbstractItemView>
#include <QtTest>

#include <memory>

namespace {

const QString kMissingPort = QStringLiteral("/dev/ttyNoSuchMeter0");

struct ConfigFolder {
    QTemporaryDir dir;
    QString File() const { return dir.path() + QStringLiteral("/cfg.conf"); }
    QByteArray Read() const
    {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Write(const QByteArray &content) const
    {
        QFile f(File());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
};

// Row n (from 1) of a dialog, reached through the form's object names.
struct Row {
    QDialog *dialog;
    int n;
    QComboBox *Port() const { return Find<QComboBox>("sp%1ComboBox"); }
    QComboBox *Baud() const { return Find<QComboBox>("rate%1ComboBox"); }
    QLineEdit *Alias() const { return Find<QLineEdit>("sp%1AliasNameEdit"); }
    QPushButton *OpenButton() const { return Find<QPushButton>("openSP%1Button"); }
    QPushButton *DeleteButton() const { return Find<QPushButton>("deleteSP%1Button"); }
    QSpinBox *Address() const { return Find<QSpinBox>("addr%1SpinBox"); }
    QComboBox *Profile() const { return Find<QComboBox>("profile%1ComboBox"); }

    // Chooses the items as a user would; false when one is not offered.
    bool Fill(const QString &port, const QString &baud, const QString &alias) const
    {
        const int p = Port()->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
        const int b = Baud()->findText(baud, Qt::MatchExactly);
        if (p < 0 || b < 0)
            return false;
        Port()->setCurrentIndex(p);
        Baud()->setCurrentIndex(b);
        Alias()->setText(alias);
        return true;
    }
    QString Shown() const
    {
        return Port()->currentText() + QLatin1Char('|') + Baud()->currentText() + QLatin1Char('|') + Alias()->text();
    }

    template <class T>
    T *Find(const char *pattern) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(pattern).arg(n));
    }
};

// Network row n (from 1).
struct NetRow {
    QDialog *dialog;
    int n;
    QLineEdit *Host() const { return Find<QLineEdit>("net%1HostEdit"); }
    QLineEdit *TcpPort() const { return Find<QLineEdit>("net%1TcpPortEdit"); }
    QComboBox *Framing() const { return Find<QComboBox>("net%1FramingComboBox"); }
    QSpinBox *Address() const { return Find<QSpinBox>("net%1AddrSpinBox"); }
    QLineEdit *Alias() const { return Find<QLineEdit>("net%1AliasEdit"); }
    QComboBox *Profile() const { return Find<QComboBox>("netProfile%1ComboBox"); }
    QPushButton *OpenButton() const { return Find<QPushButton>("openNet%1Button"); }
    QPushButton *DeleteButton() const { return Find<QPushButton>("deleteNet%1Button"); }
    template <class T>
    T *Find(const char *pattern) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(pattern).arg(n));
    }
};

// Types into a box as a user would, replacing what it shows.
void TypeInto(QWidget *edit, const QString &text)
{
    auto *line = qobject_cast<QLineEdit *>(edit);
    if (!line)
        line = edit->findChild<QLineEdit *>();
    line->selectAll();
    line->del();
    QTest::keyClicks(line, text);
}

QStringList ItemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// %1 replaced when the text has one.
QString WithPort(const QString &text, const QString &port)
{
    return text.contains(QLatin1String("%1")) ? text.arg(port) : text;
}

Row At(QDialog *dialog, int n)
{
    return Row{dialog, n};
}

// Chooses the profile of that id in the box; false when it is not offered.
bool ChooseProfile(QComboBox *box, const QString &id)
{
    const int index = box ? box->findData(id) : -1;
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

// The "Add" button of a tab of the dialog.
QPushButton *AddButton(QDialog *dialog, int tab)
{
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (QPushButton *button : tabs->widget(tab)->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("添加"))
            return button;
    }
    return nullptr;
}

// The width a line edit has for its text at its size now: what its paint
// leaves between its frame, its padding and its text margins.
int TextRoom(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    return contents.width() - edit->textMargins().left() - edit->textMargins().right() - 4;
}

// The program's own look, for sizes as users see them.
void UseProgramStyleSheet()
{
    QFile qss(QStringLiteral(":/qss/qssfile/stylesheet.qss"));
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
}

QStringList Sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

} // namespace

class TestSettingPortDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void form();
    void open_data();
    void open();
    void alreadyOpen();
    void openingCountsAsOpen();
    void closedWhileOpening();
    void deleteDeclined();
    void deleteMovesRowsUp();
    void deleteNeverOpened();
    void deleteEmptyPort();
    void rowsStoredCompact();
    void unusableEntryDropped_data();
    void unusableEntryDropped();
    void escapeDoesNotStore();
    void typedPathOpens();
    void twoAddressesShareLine();
    void stableNamesListed();
    void networkRowOpens_data();
    void networkRowOpens();
    void ipv6GatewayHostOpensNamedInBrackets();
    void savedRowsBeyondWhatIsHeldAreLogged();
    void refusals_data();
    void refusals();
    void rowsAndOptionStored();
    void savedMetersOpenAtStart();
    void rowsBeyondSixAndProfilesStored();
    void rowOpensWithItsProfile();
    void noRowsAddedPastTheLimit();
    void everyRowShowsItsState_data();
    void everyRowShowsItsState();
    void gatewayFieldsShowTheirText_data();
    void gatewayFieldsShowTheirText();
    void dialogFitsItsScreen_data();
    void dialogFitsItsScreen();

private:
    QString Pty(int i) const { return m_meters[i]->PortPath(); }
    QList<PortSetting> &Ports() { return ConfigMgr::GetInstance()->GetValues()->ports; }

    std::unique_ptr<ConfigFolder> m_config;
    std::unique_ptr<FakeMeter> m_meters[2];
    QTemporaryDir m_logDir; // the process's log, once it is started
};

void TestSettingPortDialog::init()
{
    m_config = std::make_unique<ConfigFolder>();
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    for (auto &meter : m_meters) {
        meter = std::make_unique<FakeMeter>();
        QVERIFY(meter->OpenPty());
    }
    const QStringList offered{Pty(0), Pty(1), kMissingPort};
    SettingPortDialog::SetPortLister([offered] { return offered; });
}

void TestSettingPortDialog::cleanup()
{
    qApp->setStyleSheet(QString());
    SettingPortDialog::SetPortLister(nullptr);
    SettingPortDialog::SetByIdFolder(QString());
    // Opening keeps a meter's curves, so they go with the test that made them.
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters()) {
        SerialPortMgr::GetInstance()->ClosePort(meter.name);
        RealtimeDataMgr::GetInstance()->RemoveMeterSeries(meter.name);
    }
    for (auto &meter : m_meters) {
        SerialPortMgr::GetInstance()->ClosePort(meter->PortPath());
        RealtimeDataMgr::GetInstance()->RemoveMeterSeries(meter->PortPath());
        meter.reset();
    }
    m_config.reset();
}

void TestSettingPortDialog::form()
{
    SettingPortDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("终端设置"));
    QCOMPARE(dialog.size(), QSize(776, 307));
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("serialPortTab"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("串口"));
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("networkTab"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("网络"));
    auto *start = dialog.findChild<QCheckBox *>(QStringLiteral("openAtStartCheckBox"));
    QCOMPARE(start->text(), QStringLiteral("启动时打开已保存的电能表"));
    QVERIFY(!start->isChecked());
    for (int n = 1; n <= 6; ++n) {
        const Row row = At(&dialog, n);
        QStringList baud, ports;
        for (int i = 0; i < row.Baud()->count(); ++i)
            baud << row.Baud()->itemText(i);
        for (int i = 0; i < row.Port()->count(); ++i)
            ports << row.Port()->itemText(i);
        QCOMPARE(baud, (QStringList{QString(), "9600", "19200"}));
        QCOMPARE(ports, (QStringList{QString(), Pty(0), Pty(1), kMissingPort}));
        QVERIFY(row.Port()->isEditable());
        QVERIFY(!row.Baud()->isEditable());
        QCOMPARE(row.Shown(), QStringLiteral("||"));
        QCOMPARE(QStringLiteral("%1-%2:%3").arg(row.Address()->minimum()).arg(row.Address()->maximum()).arg(row.Address()->value()),
                 QStringLiteral("1-247:2"));
        const NetRow net{&dialog, n};
        QCOMPARE(ItemsOf(net.Framing()), (QStringList{"RTU over TCP", "Modbus TCP"}));
        QCOMPARE(net.Host()->text() + net.TcpPort()->text() + net.Alias()->text(), QString());
        QCOMPARE(net.Address()->value(), 2);
        QCOMPARE(net.OpenButton()->text(), QStringLiteral("打开"));
        QCOMPARE(net.DeleteButton()->text(), QStringLiteral("删除"));
        QCOMPARE(row.OpenButton()->text(), QStringLiteral("打开"));
        QCOMPARE(row.DeleteButton()->text(), QStringLiteral("删除"));
    }
}

void TestSettingPortDialog::open_data()
{
    QTest::addColumn<int>("port"); // index into {pty 0, missing port}, -1 for the empty item
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("tried"); // the port was asked to open: the row waited for it
    QTest::newRow("opens") << 0 << "9600" << "kitchen" << "提示" << "打开串口%1成功" << true << true;
    QTest::newRow("opens at 19200") << 0 << "19200" << "hall" << "提示" << "打开串口%1成功" << true << true;
    QTest::newRow("empty alias") << 0 << "9600" << "" << "错误" << "别名为空" << false << false;
    QTest::newRow("open failure") << 1 << "9600" << "gone" << "警告" << "打开串口%1失败" << false << true;
    QTest::newRow("empty port") << -1 << "9600" << "kitchen" << "错误" << "串口为空" << false << false;
    QTest::newRow("empty baud rate") << 0 << "" << "kitchen" << "错误" << "波特率出错" << false << false;
}

void TestSettingPortDialog::open()
{
    QFETCH(int, port);
    QFETCH(QString, baud);
    QFETCH(QString, alias);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, opened);
    QFETCH(bool, tried);
    const QString name = port < 0 ? QString() : port == 0 ? Pty(0) : kMissingPort;
    SettingPortDialog dialog;
    dialog.show();
    const Row row = At(&dialog, 3);
    QVERIFY(row.Fill(name, baud, alias));
    MessageBoxWatcher boxes;
    row.OpenButton()->click();
    // The open runs in the port thread; its result can only come in through the event loop.
    QCOMPARE(row.OpenButton()->isEnabled(), !tried);
    QCOMPARE(row.DeleteButton()->isEnabled(), !tried);
    QVERIFY(At(&dialog, 2).OpenButton()->isEnabled() && At(&dialog, 4).DeleteButton()->isEnabled());
    QCOMPARE(QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1,
             tried ? int(Qt::WaitCursor) : -1);

    QTRY_VERIFY_WITH_TIMEOUT(!boxes.Boxes().isEmpty(), 10000);
    QCOMPARE(boxes.Boxes().size(), 1);
    const QStringList lines = boxes.Boxes().first().text.split(QLatin1Char('\n'));
    QCOMPARE(boxes.Boxes().first().title + QLatin1Char('|') + lines.first(),
             title + QLatin1Char('|') + WithPort(text, name));
    // A failed open adds the system's reason on a line of its own.
    const bool failedOpen = tried && !opened;
    QCOMPARE(lines.size(), failedOpen ? 2 : 1);
    if (failedOpen)
        QVERIFY(!lines.at(1).trimmed().isEmpty());
    QVERIFY(row.OpenButton()->isEnabled() && row.DeleteButton()->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // The icon says what the title says.
    const QMessageBox::Icon icon = title == QStringLiteral("错误")   ? QMessageBox::Critical
                                   : title == QStringLiteral("警告") ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QCOMPARE(boxes.Boxes().first().icon, icon);
    QCOMPARE(boxes.Boxes().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!boxes.Boxes().first().hasParent);
    QCOMPARE(SerialPortMgr::GetInstance()->HasPort(name), opened);
    if (opened)
        QCOMPARE(SerialPortMgr::GetInstance()->GetCurrentPort(), name);
    // Opening writes nothing; closing stores the row only when it is complete.
    QCOMPARE(m_config->Read(), QByteArray());
    dialog.close();
    const bool complete = !name.isEmpty() && !baud.isEmpty() && !alias.isEmpty();
    QCOMPARE(DescribePorts(Ports()), complete ? QStringLiteral("%1|%2|%3").arg(name, baud, alias) : QString());
}

void TestSettingPortDialog::alreadyOpen()
{
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    QVERIFY(At(&dialog, 1).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("one")));
    QTest::mouseClick(At(&dialog, 1).OpenButton(), Qt::LeftButton);
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("提示|打开串口%1成功").arg(Pty(0))});
    QVERIFY(At(&dialog, 2).Fill(Pty(0), QStringLiteral("19200"), QStringLiteral("two")));
    QTest::mouseClick(At(&dialog, 2).OpenButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("提示|打开串口%1成功").arg(Pty(0)),
                                           QStringLiteral("提示|串口%1已经打开，请先删除此串口").arg(Pty(0))}));
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
}

void TestSettingPortDialog::openingCountsAsOpen()
{
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    QVERIFY(At(&dialog, 1).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("one")));
    QVERIFY(At(&dialog, 2).Fill(Pty(0), QStringLiteral("19200"), QStringLiteral("two")));
    // The second click comes while the first open is still under way.
    At(&dialog, 1).OpenButton()->click();
    At(&dialog, 2).OpenButton()->click();
    const QStringList expected{QStringLiteral("提示|串口%1已经打开，请先删除此串口").arg(Pty(0)),
                               QStringLiteral("提示|打开串口%1成功").arg(Pty(0))};
    // The two boxes may nest either way round.
    QTRY_COMPARE_WITH_TIMEOUT(Sorted(boxes.Summary()), Sorted(expected), 10000);
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    QVERIFY(!QApplication::overrideCursor());
}

void TestSettingPortDialog::closedWhileOpening()
{
    MessageBoxWatcher boxes;
    {
        SettingPortDialog dialog;
        dialog.show();
        QVERIFY(At(&dialog, 1).Fill(Pty(1), QStringLiteral("9600"), QStringLiteral("one")));
        At(&dialog, 1).OpenButton()->click();
        QVERIFY(QApplication::overrideCursor());
    }
    QVERIFY(!QApplication::overrideCursor());
    // The port still opens and is registered; only the dialog's box is gone.
    QTRY_VERIFY_WITH_TIMEOUT(SerialPortMgr::GetInstance()->HasPort(Pty(1)), 10000);
    QTest::qWait(100);
    QVERIFY(boxes.Boxes().isEmpty());
}

void TestSettingPortDialog::deleteDeclined()
{
    const QString key = Pty(0) + QStringLiteral("_V");
    SettingPortDialog dialog;
    dialog.show();
    const Row row = At(&dialog, 1);
    QVERIFY(row.Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("one")));
    MessageBoxWatcher boxes;
    QTest::mouseClick(row.OpenButton(), Qt::LeftButton);
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("提示|打开串口%1成功").arg(Pty(0))});
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    RealtimeDataMgr::GetInstance()->AddSeries(key);
    // Later than the reading the meter got at its open.
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + 3600000;
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 230.0, later), 0);
    boxes.Clear();

    boxes.Answer(QMessageBox::Cancel);
    QTest::mouseClick(row.DeleteButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), QStringList{QStringLiteral("提示|确定要删除此串口吗?")});
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Warning);
    QCOMPARE(boxes.Boxes().first().buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs));
    QCOMPARE(row.Shown(), QStringLiteral("%1|9600|one").arg(Pty(0)));
    QCOMPARE(m_config->Read(), QByteArray());
}

void TestSettingPortDialog::deleteMovesRowsUp()
{
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    QVERIFY(At(&dialog, 1).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("one")));
    QVERIFY(At(&dialog, 2).Fill(Pty(1), QStringLiteral("19200"), QStringLiteral("two")));
    QVERIFY(At(&dialog, 3).Fill(kMissingPort, QStringLiteral("9600"), QStringLiteral("three")));
    QTest::mouseClick(At(&dialog, 1).OpenButton(), Qt::LeftButton);
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("提示|打开串口%1成功").arg(Pty(0))});
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    // Later than the reading the meter got at its open.
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + 3600000;
    for (const char *suffix : {"_V", "_I", "_P", "_E"}) {
        store->AddSeries(Pty(0) + QLatin1String(suffix));
        QCOMPARE(store->AppendPoint(Pty(0) + QLatin1String(suffix), 1.0, later), 0);
    }
    MeterStatus status;
    status.lastReplyMsecs = 1000;
    store->SetMeterStatus(Pty(0), status); // a meter gone silent
    boxes.Clear();

    boxes.Answer(QMessageBox::Ok);
    QTest::mouseClick(At(&dialog, 1).DeleteButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("提示|确定要删除此串口吗?"),
                                           QStringLiteral("提示|删除串口%1成功").arg(Pty(0))}));
    QVERIFY(!SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    for (const char *suffix : {"_V", "_I", "_P", "_E"}) {
        double value = 0;
        qint64 msecs = 0;
        QVERIFY(!store->GetLatest(Pty(0) + QLatin1String(suffix), value, msecs));
    }
    MeterStatus left;
    QVERIFY(!store->GetMeterStatus(Pty(0), left));
    QCOMPARE(At(&dialog, 1).Shown(), QStringLiteral("%1|19200|two").arg(Pty(1)));
    QCOMPARE(At(&dialog, 2).Shown(), QStringLiteral("%1|9600|three").arg(kMissingPort));
    for (int n = 3; n <= 6; ++n)
        QCOMPARE(At(&dialog, n).Shown(), QStringLiteral("||"));
    // The file was written by the delete itself.
    const QByteArray file = m_config->Read();
    QVERIFY(file.contains("spCount=2"));
    QVERIFY(file.contains("ALIAS_2=three"));
    QVERIFY(!file.contains("one"));
}

void TestSettingPortDialog::deleteNeverOpened()
{
    SettingPortDialog dialog;
    dialog.show();
    QVERIFY(At(&dialog, 2).Fill(Pty(1), QStringLiteral("9600"), QStringLiteral("two")));
    MessageBoxWatcher boxes;
    boxes.Answer(QMessageBox::Ok);
    QTest::mouseClick(At(&dialog, 2).DeleteButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("提示|确定要删除此串口吗?"),
                                           QStringLiteral("提示|删除串口%1成功").arg(Pty(1))}));
    QCOMPARE(At(&dialog, 2).Shown(), QStringLiteral("||"));
    QCOMPARE(DescribePorts(Ports()), QString());
}

void TestSettingPortDialog::deleteEmptyPort()
{
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    QTest::mouseClick(At(&dialog, 4).DeleteButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), QStringList{QStringLiteral("错误|串口为空")});
    QCOMPARE(m_config->Read(), QByteArray());
}

void TestSettingPortDialog::rowsStoredCompact()
{
    {
        SettingPortDialog dialog;
        dialog.show();
        QVERIFY(At(&dialog, 2).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("two")));
        QVERIFY(At(&dialog, 4).Fill(Pty(1), QStringLiteral("19200"), QStringLiteral("four")));
        // An incomplete row is left out.
        QVERIFY(At(&dialog, 5).Fill(kMissingPort, QString(), QStringLiteral("five")));
        QVERIFY(dialog.close());
    }
    QCOMPARE(DescribePorts(Ports()), QStringLiteral("%1|9600|two,%2|19200|four").arg(Pty(0), Pty(1)));
    QVERIFY(m_config->Read().contains("spCount=2"));

    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    SettingPortDialog reopened;
    QCOMPARE(At(&reopened, 1).Shown(), QStringLiteral("%1|9600|two").arg(Pty(0)));
    QCOMPARE(At(&reopened, 2).Shown(), QStringLiteral("%1|19200|four").arg(Pty(1)));
    for (int n = 3; n <= 6; ++n)
        QCOMPARE(At(&reopened, n).Shown(), QStringLiteral("||"));
}

void TestSettingPortDialog::unusableEntryDropped_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("shown"); // row 1; %1 the first pseudo-terminal
    QTest::newRow("baud rate 4800") << "%1" << "4800" << "%1||kitchen";
}

void TestSettingPortDialog::unusableEntryDropped()
{
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, shown);
    m_config->Write(QStringLiteral("[Common]\nspCount=1\n[SP]\nCOM_1=%1\nALIAS_1=kitchen\nBAUDRate_1=%2\n")
                        .arg(WithPort(port, Pty(0)), baud)
                        .toUtf8());
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    QCOMPARE(Ports().size(), 1);
    SettingPortDialog dialog;
    dialog.show();
    QCOMPARE(At(&dialog, 1).Shown(), WithPort(shown, Pty(0)));
    QVERIFY(dialog.close());
    QCOMPARE(DescribePorts(Ports()), QString());
    QVERIFY(!m_config->Read().contains("[SP]"));
}

void TestSettingPortDialog::escapeDoesNotStore()
{
    m_config->Write(QStringLiteral("[Common]\nspCount=1\n[SP]\nCOM_1=%1\nALIAS_1=kitchen\nBAUDRate_1=9600\n")
                        .arg(Pty(0))
                        .toUtf8());
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    const QByteArray before = m_config->Read();
    SettingPortDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    At(&dialog, 1).Alias()->setText(QStringLiteral("hall"));
    QVERIFY(At(&dialog, 2).Fill(Pty(1), QStringLiteral("9600"), QStringLiteral("two")));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(DescribePorts(Ports()), QStringLiteral("%1|9600|kitchen").arg(Pty(0)));
    QCOMPARE(m_config->Read(), before);
}

void TestSettingPortDialog::typedPathOpens()
{
    // Nothing enumerated: the path exists only as typed.
    SettingPortDialog::SetPortLister([] { return QStringList(); });
    SettingPortDialog dialog;
    dialog.show();
    const Row row = At(&dialog, 2);
    TypeInto(row.Port(), Pty(1));
    row.Baud()->setCurrentIndex(row.Baud()->findText(QStringLiteral("9600")));
    row.Alias()->setText(QStringLiteral("typed"));
    MessageBoxWatcher boxes;
    row.OpenButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), QStringList{QStringLiteral("提示|打开串口%1成功").arg(Pty(1))}, 10000);
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(1)));
    dialog.close();
    QCOMPARE(DescribePorts(Ports()), QStringLiteral("%1|9600|typed").arg(Pty(1)));
}

void TestSettingPortDialog::twoAddressesShareLine()
{
    FakeMeter first, second;
    second.SetAddress(5);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.OpenPty());
    SettingPortDialog::SetPortLister([] { return QStringList(); });
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    const int addresses[] = {2, 5};
    QStringList expected;
    for (int k = 0; k < 2; ++k) {
        const Row row = At(&dialog, k + 1);
        TypeInto(row.Port(), bus.PortPath());
        row.Baud()->setCurrentIndex(row.Baud()->findText(QStringLiteral("9600")));
        row.Address()->setValue(addresses[k]);
        row.Alias()->setText(QStringLiteral("m%1").arg(addresses[k]));
        row.OpenButton()->click();
        const QString name = k == 0 ? bus.PortPath() : bus.PortPath() + QStringLiteral("#5");
        expected << QStringLiteral("提示|打开串口%1成功").arg(name);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), expected, 10000);
    }
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(mgr->HasPort(bus.PortPath()) && mgr->HasPort(bus.PortPath() + QStringLiteral("#5")));
    QVERIFY(mgr->GetOperator(bus.PortPath()));
    QCOMPARE(mgr->GetOperator(bus.PortPath()), mgr->GetOperator(bus.PortPath() + QStringLiteral("#5")));

    // The same port and address again is the same meter.
    const Row again = At(&dialog, 3);
    TypeInto(again.Port(), bus.PortPath());
    again.Baud()->setCurrentIndex(1);
    again.Address()->setValue(5);
    again.Alias()->setText(QStringLiteral("dup"));
    again.OpenButton()->click();
    QCOMPARE(boxes.Summary().last(),
             QStringLiteral("提示|串口%1已经打开，请先删除此串口").arg(bus.PortPath() + QStringLiteral("#5")));
    dialog.close();
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->ports.at(1).address, 5);
}

void TestSettingPortDialog::stableNamesListed()
{
    QTemporaryDir byId;
    const QString link = byId.path() + QStringLiteral("/usb-FTDI_FT232R_A50285BI-if00-port0");
    QVERIFY(QFile::link(Pty(0), link));
    QVERIFY(QFile::link(kMissingPort, byId.path() + QStringLiteral("/usb-dangling-if00")));
    QFile plain(byId.path() + QStringLiteral("/not-a-link"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    SettingPortDialog::SetPortLister([] { return QStringList{QStringLiteral("ttyS0")}; });
    SettingPortDialog::SetByIdFolder(byId.path());
    SettingPortDialog dialog;
    dialog.show();
    const Row row = At(&dialog, 1);
    const QStringList items = ItemsOf(row.Port());
    QCOMPARE(items, (QStringList{QString(), QStringLiteral("ttyS0"), link,
                                 byId.path() + QStringLiteral("/usb-dangling-if00")}));

    // The list shows the long stable name whole; the box names it whole in its tooltip.
    QVERIFY(row.Port()->view()->minimumWidth() > row.Port()->fontMetrics().horizontalAdvance(link));
    row.Port()->setCurrentIndex(items.indexOf(link));
    QCOMPARE(row.Port()->toolTip(), link);
    row.Baud()->setCurrentIndex(1);
    row.Alias()->setText(QStringLiteral("stable"));
    MessageBoxWatcher boxes;
    row.OpenButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), QStringList{QStringLiteral("提示|打开串口%1成功").arg(link)}, 10000);
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(link));
}

void TestSettingPortDialog::networkRowOpens_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<int>("address");
    QTest::newRow("RTU over TCP, default address") << 0 << 2;
    QTest::newRow("Modbus TCP, address 9") << 1 << 9;
}

void TestSettingPortDialog::networkRowOpens()
{
    QFETCH(int, framing);
    QFETCH(int, address);
    FakeMeter gateway;
    gateway.SetAddress(static_cast<std::uint8_t>(address));
    QVERIFY(gateway.ListenTcp(0, framing == 1 ? FakeMeterFraming::ModbusTcp : FakeMeterFraming::Rtu));
    SettingPortDialog dialog;
    dialog.show();
    const NetRow row{&dialog, 4};
    row.Host()->setText(QStringLiteral("127.0.0.1"));
    row.TcpPort()->setText(QString::number(gateway.TcpPort()));
    row.Framing()->setCurrentIndex(framing);
    row.Address()->setValue(address);
    row.Alias()->setText(QStringLiteral("gateway"));
    MessageBoxWatcher boxes;
    row.OpenButton()->click();
    QVERIFY(!row.OpenButton()->isEnabled());
    QString name = QStringLiteral("127.0.0.1:%1").arg(gateway.TcpPort());
    if (address != 2)
        name += QStringLiteral("#%1").arg(address);
    // Named as a gateway, by its host.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), QStringList{QStringLiteral("提示|打开网关%1成功").arg(name)}, 10000);
    QVERIFY(row.OpenButton()->isEnabled());
    const QList<SerialPortMgr::Meter> meters = SerialPortMgr::GetInstance()->GetMeters();
    QCOMPARE(meters.size() == 1 ? meters.first().name + QLatin1Char('|') + meters.first().alias : QString(),
             name + QStringLiteral("|gateway"));
    QCOMPARE(meters.first().endpoint.kind, framing == 1 ? LineKind::ModbusTcp : LineKind::RtuOverTcp);

    // Delete closes it and drops the row.
    boxes.Answer(QMessageBox::Ok);
    row.DeleteButton()->click();
    QVERIFY(!SerialPortMgr::GetInstance()->HasPort(name));
    QCOMPARE(boxes.Summary().last(), QStringLiteral("提示|删除串口%1成功").arg(name));
    QCOMPARE(row.Host()->text(), QString());
}

void TestSettingPortDialog::refusals_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("host"); // serial: the port, "%1" for a pty
    QTest::addColumn<QString>("tcpPort");
    QTest::addColumn<QString>("address"); // typed into the box
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("box");
    QTest::newRow("serial, empty alias") << false << "%1" << "" << "2" << "" << "错误|别名为空";
    QTest::newRow("serial, blank alias") << false << "%1" << "" << "2" << "  " << "错误|别名为空";
    QTest::newRow("serial, address 0") << false << "%1" << "" << "0" << "a" << "错误|地址必须是1到247之间的整数。";
    QTest::newRow("serial, address cleared") << false << "%1" << "" << "" << "a" << "错误|地址必须是1到247之间的整数。";
    QTest::newRow("serial, empty port") << false << "" << "" << "2" << "a" << "错误|串口为空";
    QTest::newRow("network, empty host") << true << "" << "502" << "2" << "a" << "错误|主机地址为空";
    QTest::newRow("network, blank host") << true << "   " << "502" << "2" << "a" << "错误|主机地址为空";
    QTest::newRow("network, port 0") << true << "127.0.0.1" << "0" << "2" << "a"
                                     << "错误|端口号必须是1到65535之间的整数。";
    QTest::newRow("network, port 65536") << true << "127.0.0.1" << "65536" << "2" << "a"
                                         << "错误|端口号必须是1到65535之间的整数。";
    QTest::newRow("network, port word") << true << "127.0.0.1" << "modbus" << "2" << "a"
                                        << "错误|端口号必须是1到65535之间的整数。";
    QTest::newRow("network, empty port") << true << "127.0.0.1" << "" << "2" << "a"
                                         << "错误|端口号必须是1到65535之间的整数。";
    QTest::newRow("network, address 0") << true << "127.0.0.1" << "502" << "0" << "a"
                                        << "错误|地址必须是1到247之间的整数。";
    QTest::newRow("network, empty alias") << true << "127.0.0.1" << "502" << "2" << "" << "错误|别名为空";
}

void TestSettingPortDialog::refusals()
{
    QFETCH(bool, network);
    QFETCH(QString, host);
    QFETCH(QString, tcpPort);
    QFETCH(QString, address);
    QFETCH(QString, alias);
    QFETCH(QString, box);
    SettingPortDialog dialog;
    dialog.show();
    QPushButton *open = nullptr;
    if (network) {
        const NetRow row{&dialog, 2};
        row.Host()->setText(host);
        row.TcpPort()->setText(tcpPort);
        TypeInto(row.Address(), address);
        row.Alias()->setText(alias);
        open = row.OpenButton();
    } else {
        const Row row = At(&dialog, 2);
        TypeInto(row.Port(), WithPort(host, Pty(0)));
        row.Baud()->setCurrentIndex(1);
        TypeInto(row.Address(), address);
        row.Alias()->setText(alias);
        open = row.OpenButton();
    }
    MessageBoxWatcher boxes;
    open->click();
    QCOMPARE(boxes.Summary(), QStringList{box});
    // Refused before any open: nothing waits, nothing registered.
    QVERIFY(open->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(SerialPortMgr::GetInstance()->GetMeters().isEmpty());
}

void TestSettingPortDialog::rowsAndOptionStored()
{
    m_config->Write(QStringLiteral("[Common]\nspCount=1\nnetCount=1\n[SP]\nCOM_1=/dev/serial/by-id/unplugged\n"
                                   "ALIAS_1=away\nBAUDRate_1=19200\nADDR_1=7\n[NET]\nHOST_1=10.9.8.7\nTCPPORT_1=4001\n"
                                   "FRAMING_1=tcp\nADDR_1=12\nALIAS_1=gw\n")
                        .toUtf8());
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    {
        SettingPortDialog dialog;
        dialog.show();
        // A stored path that is not there now is still shown as the row's.
        QCOMPARE(At(&dialog, 1).Shown(), QStringLiteral("/dev/serial/by-id/unplugged|19200|away"));
        QCOMPARE(At(&dialog, 1).Address()->value(), 7);
        const NetRow net{&dialog, 1};
        QCOMPARE(QStringList({net.Host()->text(), net.TcpPort()->text(), net.Framing()->currentText(),
                              QString::number(net.Address()->value()), net.Alias()->text()}),
                 (QStringList{"10.9.8.7", "4001", "Modbus TCP", "12", "gw"}));
        const NetRow second{&dialog, 3};
        second.Host()->setText(QStringLiteral("gw2.lan"));
        second.TcpPort()->setText(QStringLiteral("502"));
        second.Alias()->setText(QStringLiteral("second"));
        // Incomplete rows are not stored.
        NetRow{&dialog, 5}.Host()->setText(QStringLiteral("half.lan"));
        dialog.findChild<QCheckBox *>(QStringLiteral("openAtStartCheckBox"))->setChecked(true);
        dialog.close();
    }
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    const ConfigValues *v = ConfigMgr::GetInstance()->GetValues();
    QCOMPARE(v->openAtStart, 1);
    QStringList nets;
    for (const NetSetting &n : v->nets)
        nets << QStringLiteral("%1:%2/%3#%4 %5").arg(n.host).arg(n.tcpPort).arg(int(n.framing)).arg(n.address).arg(n.alias);
    QCOMPARE(nets, (QStringList{"10.9.8.7:4001/1#12 gw", "gw2.lan:502/0#2 second"}));
    QCOMPARE(DescribePorts(v->ports), QStringLiteral("/dev/serial/by-id/unplugged|19200|away"));
    QCOMPARE(v->ports.first().address, 7);
}

// "[::1]" is taken as typed, connected to as ::1, and the meter named so that
// its port cannot be read as part of the address.
void TestSettingPortDialog::ipv6GatewayHostOpensNamedInBrackets()
{
    QTcpServer gateway;
    if (!gateway.listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    SettingPortDialog dialog;
    dialog.show();
    const NetRow row{&dialog, 4};
    row.Host()->setText(QStringLiteral("[::1]"));
    row.TcpPort()->setText(QString::number(gateway.serverPort()));
    row.Alias()->setText(QStringLiteral("v6"));
    MessageBoxWatcher boxes;
    row.OpenButton()->click();
    const QString name = QStringLiteral("[::1]:%1").arg(gateway.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), QStringList{QStringLiteral("提示|打开网关%1成功").arg(name)}, 10000);
    QVERIFY(gateway.hasPendingConnections() || gateway.waitForNewConnection(5000));
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(name));
    boxes.Answer(QMessageBox::Ok);
    row.DeleteButton()->click();
    QVERIFY(!SerialPortMgr::GetInstance()->HasPort(name));
}

// More rows than the program holds: 250 opened (247 on one line), the rest
// named once in the log, and the failure box lists 10 rows and the count of the others.
void TestSettingPortDialog::savedRowsBeyondWhatIsHeldAreLogged()
{
    QList<PortSetting> ports;
    for (int i = 0; i < 250; ++i)
        ports.append({kMissingPort, 9600, QStringLiteral("a%1").arg(i), 1 + i % kMaxMeterAddress});
    for (int i = 0; i < 5; ++i)
        ports.append({QStringLiteral("/dev/ttyNoSuchMeter%1").arg(i + 1), 9600, QStringLiteral("b%1").arg(i), 2});
    QVERIFY(InitLogger(m_logDir.path()));
    MessageBoxWatcher boxes;
    auto *opener = new SavedMeterOpener;
    QSignalSpy finished(opener, &SavedMeterOpener::Finished);
    opener->Start(ports, {});
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished.first().first().toStringList().size(), kMostMeters);
    QCOMPARE(boxes.Boxes().size(), 1);
    const QStringList lines = boxes.Boxes().first().text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 1 + kMostFailedRowsShown + 1);
    QCOMPARE(lines.first(), QStringLiteral("以下电能表未能打开："));
    // The rows in the order their opens failed: the first ten of the list the signal gives.
    QCOMPARE(lines.mid(1, kMostFailedRowsShown), finished.first().first().toStringList().mid(0, kMostFailedRowsShown));
    QCOMPARE(lines.last(), QStringLiteral("……以及另外 %1 个").arg(kMostMeters - kMostFailedRowsShown));
    // Left out: the three rows past 247 on the first line, and the two last rows.
    const QString log = FlushedLogText(m_logDir.path());
    const QStringList notOpened = log.split(QLatin1Char('\n')).filter(QStringLiteral("saved meters not opened"));
    QCOMPARE(notOpened.size(), 1);
    QVERIFY2(notOpened.first().contains(QStringLiteral("5 saved meters not opened: at most 250 in all and 247 on a line "
                                                       "are held: a247 (%1#1), a248 (%1), a249 (%1#3), "
                                                       "b3 (/dev/ttyNoSuchMeter4), b4 (/dev/ttyNoSuchMeter5)")
                                            .arg(kMissingPort)),
             qPrintable(notOpened.first()));
}

void TestSettingPortDialog::savedMetersOpenAtStart()
{
    FakeMeter gateway;
    QVERIFY(gateway.ListenTcp(0, FakeMeterFraming::Rtu));
    const QList<PortSetting> ports{{Pty(0), 9600, QStringLiteral("kitchen"), 2},
                                   {kMissingPort, 9600, QStringLiteral("unplugged"), 2},
                                   {Pty(1), 9600, QStringLiteral("garage"), 4}};
    const QList<NetSetting> nets{{QStringLiteral("127.0.0.1"), gateway.TcpPort(), NetSetting::Framing::RtuOverTcp, 2,
                                  QStringLiteral("gw")}};
    MessageBoxWatcher boxes;
    auto *opener = new SavedMeterOpener;
    QSignalSpy finished(opener, &SavedMeterOpener::Finished);
    opener->Start(ports, nets);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(boxes.Boxes().size(), 1);
    const QStringList lines = boxes.Boxes().first().text.split(QLatin1Char('\n'));
    QCOMPARE(boxes.Boxes().first().title, QStringLiteral("警告"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("以下电能表未能打开："));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("unplugged (%1): ").arg(kMissingPort)), qPrintable(lines.at(1)));
    QCOMPARE(finished.first().first().toStringList().size(), 1);
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    QVERIFY(mgr->HasPort(Pty(0)));
    QVERIFY(mgr->HasPort(Pty(1) + QStringLiteral("#4")));
    QVERIFY(mgr->HasPort(QStringLiteral("127.0.0.1:%1").arg(gateway.TcpPort())));
    QVERIFY(!mgr->HasPort(kMissingPort));
}

// Rows past the form's six come with "Add", keep their profiles, and come
// back when the dialog opens again.
void TestSettingPortDialog::rowsBeyondSixAndProfilesStored()
{
    {
        SettingPortDialog dialog;
        dialog.show();
        QVERIFY(!At(&dialog, 7).Port());
        QPushButton *add = AddButton(&dialog, 0);
        QVERIFY(add && add->isEnabled());
        for (int i = 0; i < 3; ++i)
            add->click();
        const Row eighth = At(&dialog, 8);
        QVERIFY(eighth.Port() && !At(&dialog, 10).Port());
        QCOMPARE(eighth.Address()->value(), 2);
        QCOMPARE(eighth.Profile()->currentData().toString(), QStringLiteral("default"));
        QVERIFY(eighth.Fill(Pty(1), QStringLiteral("19200"), QStringLiteral("eighth")));
        eighth.Address()->setValue(8);
        QVERIFY(ChooseProfile(eighth.Profile(), QStringLiteral("sdm120")));
        QVERIFY(At(&dialog, 1).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("first")));
        AddButton(&dialog, 1)->click();
        const NetRow seventh{&dialog, 7};
        QVERIFY(seventh.Host());
        QCOMPARE(ItemsOf(seventh.Framing()), (QStringList{"RTU over TCP", "Modbus TCP"}));
        seventh.Host()->setText(QStringLiteral("gw.lan"));
        seventh.TcpPort()->setText(QStringLiteral("502"));
        seventh.Alias()->setText(QStringLiteral("seventh"));
        QVERIFY(ChooseProfile(seventh.Profile(), QStringLiteral("sdm120")));
        dialog.close();
    }
    const QByteArray file = m_config->Read();
    QVERIFY(file.contains("spCount=2"));
    QVERIFY(file.contains("PROFILE_2=sdm120"));
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config->dir.path()));
    const ConfigValues *v = ConfigMgr::GetInstance()->GetValues();
    QCOMPARE(v->ports.size(), 2);
    QCOMPARE(v->ports.at(0).profile, QStringLiteral("default"));
    QCOMPARE(v->ports.at(1).profile, QStringLiteral("sdm120"));
    QCOMPARE(v->nets.size(), 1);
    QCOMPARE(v->nets.at(0).profile, QStringLiteral("sdm120"));

    // Stored rows beyond six make their rows when the dialog opens.
    QList<PortSetting> &ports = Ports();
    for (int i = 3; i <= 9; ++i)
        ports.append({QStringLiteral("/dev/ttyExtra%1").arg(i), 9600, QStringLiteral("x%1").arg(i), i});
    ports.last().profile = QStringLiteral("sdm120");
    SettingPortDialog dialog;
    QCOMPARE(At(&dialog, 9).Shown(), QStringLiteral("/dev/ttyExtra9|9600|x9"));
    QCOMPARE(At(&dialog, 9).Profile()->currentData().toString(), QStringLiteral("sdm120"));
    QCOMPARE(At(&dialog, 2).Profile()->currentData().toString(), QStringLiteral("sdm120"));
    QVERIFY(!At(&dialog, 10).Port());
}

void TestSettingPortDialog::rowOpensWithItsProfile()
{
    SettingPortDialog dialog;
    dialog.show();
    MessageBoxWatcher boxes;
    const Row row = At(&dialog, 2);
    QVERIFY(row.Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("eastron")));
    QVERIFY(ChooseProfile(row.Profile(), QStringLiteral("sdm120")));
    // The narrow box names its model whole, in its list and its tooltip.
    QComboBox *profile = row.Profile();
    QVERIFY(profile->width() < profile->fontMetrics().horizontalAdvance(profile->currentText()));
    QCOMPARE(profile->toolTip(), profile->currentText());
    for (int i = 0; i < profile->count(); ++i)
        QVERIFY2(profile->view()->minimumWidth() > profile->fontMetrics().horizontalAdvance(profile->itemText(i)),
                 qPrintable(profile->itemText(i)));
    row.OpenButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.Boxes().isEmpty(), 10000);
    const QList<SerialPortMgr::Meter> meters = SerialPortMgr::GetInstance()->GetMeters();
    QCOMPARE(meters.size(), 1);
    QCOMPARE(meters.first().endpoint.profile, QStringLiteral("sdm120"));
    QCOMPARE(meters.first().profile->id, QStringLiteral("sdm120"));
}

// 250 meters stored: the rows are there, and no more can be added.
void TestSettingPortDialog::noRowsAddedPastTheLimit()
{
    QList<PortSetting> &ports = Ports();
    for (int i = 0; i < kMaxMeters - 10; ++i)
        ports.append({QStringLiteral("/dev/ttyLine%1").arg(i / 200), 9600, QStringLiteral("s%1").arg(i), i % 200 + 1});
    for (int i = 0; i < 10; ++i)
        ConfigMgr::GetInstance()->GetValues()->nets.append(
            {QStringLiteral("gw.lan"), 502, NetSetting::Framing::ModbusTcp, i + 1, QStringLiteral("n%1").arg(i)});
    SettingPortDialog dialog;
    QVERIFY(At(&dialog, kMaxMeters - 10).Port());
    QCOMPARE(At(&dialog, kMaxMeters - 10).Alias()->text(), QStringLiteral("s%1").arg(kMaxMeters - 11));
    QVERIFY((NetRow{&dialog, 10}.Host()));
    QVERIFY(!AddButton(&dialog, 0)->isEnabled());
    QVERIFY(!AddButton(&dialog, 1)->isEnabled());
}

// Rows beyond the form's six, made by "添加" or from stored rows, show the
// state of their meter's line as the first six do.
void TestSettingPortDialog::everyRowShowsItsState_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("stored"); // the row comes from cfg.conf, not from "添加"
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("unplug"); // the pty closed or the gateway gone once open
    QTest::newRow("serial, added, open") << false << false << 7 << false;
    QTest::newRow("serial, added, unplugged") << false << false << 9 << true;
    QTest::newRow("serial, stored, open") << false << true << 8 << false;
    QTest::newRow("serial, stored, unplugged") << false << true << 12 << true;
    QTest::newRow("network, added, open") << true << false << 7 << false;
    QTest::newRow("network, added, gateway gone") << true << false << 8 << true;
    QTest::newRow("network, stored, gateway gone") << true << true << 10 << true;
}

void TestSettingPortDialog::everyRowShowsItsState()
{
    QFETCH(bool, network);
    QFETCH(bool, stored);
    QFETCH(int, row);
    QFETCH(bool, unplug);
    FakeMeter gateway;
    QVERIFY(gateway.ListenTcp(0, FakeMeterFraming::Rtu));
    const QString name = network ? QStringLiteral("127.0.0.1:%1").arg(gateway.TcpPort()) : Pty(0);
    if (stored) {
        ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
        for (int i = 1; i < row; ++i) {
            if (network)
                values->nets.append({QStringLiteral("gw%1.invalid").arg(i), 502, NetSetting::Framing::RtuOverTcp, 2,
                                     QStringLiteral("n%1").arg(i)});
            else
                values->ports.append({QStringLiteral("/dev/ttyStored%1").arg(i), 9600, QStringLiteral("s%1").arg(i), 2});
        }
        if (network)
            values->nets.append({QStringLiteral("127.0.0.1"), gateway.TcpPort(), NetSetting::Framing::RtuOverTcp, 2,
                                 QStringLiteral("gw")});
        else
            values->ports.append({Pty(0), 9600, QStringLiteral("far"), 2});
    }
    SettingPortDialog dialog;
    dialog.show();
    if (!stored) {
        for (int n = 7; n <= row; ++n)
            AddButton(&dialog, network ? 1 : 0)->click();
        if (network) {
            const NetRow net{&dialog, row};
            net.Host()->setText(QStringLiteral("127.0.0.1"));
            net.TcpPort()->setText(QString::number(gateway.TcpPort()));
            net.Alias()->setText(QStringLiteral("gw"));
        } else {
            QVERIFY(At(&dialog, row).Fill(Pty(0), QStringLiteral("9600"), QStringLiteral("far")));
        }
    }
    const QString pattern = network ? QStringLiteral("lineStateNet%1") : QStringLiteral("lineStateSP%1");
    const auto state = [&dialog, &pattern](int n) {
        auto *label = dialog.findChild<QLabel *>(pattern.arg(n));
        return label ? label->text() : QStringLiteral("(no label)");
    };
    QCOMPARE(state(row), QString());
    MessageBoxWatcher boxes;
    (network ? NetRow{&dialog, row}.OpenButton() : At(&dialog, row).OpenButton())->click();
    const QString opened = network ? QStringLiteral("提示|打开网关%1成功") : QStringLiteral("提示|打开串口%1成功");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Summary(), QStringList{opened.arg(name)}, 10000);
    QCOMPARE(state(row), QStringLiteral("已打开"));
    // The rows around it have no meter open: nothing to tell.
    QCOMPARE(state(row - 1), QString());
    QCOMPARE(state(1), QString());
    if (!unplug)
        return;
    if (network)
        gateway.StopListening();
    else
        m_meters[0]->Close();
    QTRY_VERIFY_WITH_TIMEOUT(state(row).startsWith(QStringLiteral("重试中")), 10000);
    QVERIFY2(QRegularExpression(QStringLiteral("^重试中 \\(自 \\d\\d:\\d\\d:\\d\\d\\)$")).match(state(row)).hasMatch(),
             qPrintable(state(row)));
}

// A gateway's host and TCP port fields show an IPv4 address and a port in
// full at the dialog's size, in both languages, on the form's rows and on
// added ones; a host they cut is their tooltip, until the field is wide enough.
void TestSettingPortDialog::gatewayFieldsShowTheirText_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("cut");
    QTest::newRow("Chinese, form row, widest IPv4") << "" << 1 << "255.255.255.255" << false;
    QTest::newRow("Chinese, added row, short IPv4") << "" << 7 << "10.0.0.1" << false;
    QTest::newRow("Chinese, form row, host name") << "" << 6 << "gateway-workshop-2.local" << true;
    QTest::newRow("English, form row, widest IPv4") << ":/lang/res/tr_en.qm" << 3 << "255.255.255.255" << false;
    QTest::newRow("English, added row, IPv6 literal") << ":/lang/res/tr_en.qm" << 8 << "[fd00:1234:5678:9abc::1]" << true;
}

void TestSettingPortDialog::gatewayFieldsShowTheirText()
{
    QFETCH(QString, catalogue);
    QFETCH(int, row);
    QFETCH(QString, host);
    QFETCH(bool, cut);
    ScopedCatalogue language(catalogue);
    QVERIFY(language.IsReady());
    UseProgramStyleSheet();
    SettingPortDialog dialog;
    for (int n = 7; n <= row; ++n)
        dialog.findChild<QPushButton *>(QStringLiteral("addNetRowButton"))->click();
    dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const NetRow net{&dialog, row};
    const QFontMetrics metrics = net.Host()->fontMetrics();
    QVERIFY2(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) <= TextRoom(net.Host()),
             qPrintable(QStringLiteral("%1 px for the host").arg(TextRoom(net.Host()))));
    QVERIFY2(net.TcpPort()->fontMetrics().horizontalAdvance(QStringLiteral("65535")) <= TextRoom(net.TcpPort()),
             qPrintable(QStringLiteral("%1 px for the port").arg(TextRoom(net.TcpPort()))));
    net.Host()->setText(host);
    QCOMPARE(net.Host()->toolTip(), cut ? host : QString());
    QCOMPARE(metrics.horizontalAdvance(host) > TextRoom(net.Host()), cut);
    if (!cut)
        return;
    // Wider, the field shows the name whole and needs no tooltip: the other
    // fields take their preferred widths first.
    dialog.resize(dialog.width() + 10 * metrics.horizontalAdvance(host), dialog.height());
    QTRY_VERIFY(metrics.horizontalAdvance(host) <= TextRoom(net.Host()));
    QCOMPARE(net.Host()->toolTip(), QString());
}

// On a screen narrower than all the columns (the offscreen one is 800 x 600)
// the dialog stays on it and the rows scroll sideways to the state column.
void TestSettingPortDialog::dialogFitsItsScreen_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<int>("tab");
    QTest::newRow("Chinese, serial") << "" << 0;
    QTest::newRow("Chinese, network") << "" << 1;
    QTest::newRow("English, serial") << ":/lang/res/tr_en.qm" << 0;
    QTest::newRow("English, network") << ":/lang/res/tr_en.qm" << 1;
}

void TestSettingPortDialog::dialogFitsItsScreen()
{
    QFETCH(QString, catalogue);
    QFETCH(int, tab);
    ScopedCatalogue language(catalogue);
    QVERIFY(language.IsReady());
    UseProgramStyleSheet();
    SettingPortDialog dialog;
    auto *tabs = dialog.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(tab);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.width() <= screen.width() && dialog.height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(dialog.width()).arg(dialog.height()).arg(screen.width()).arg(screen.height())));
    auto *state = dialog.findChild<QLabel *>(tab == 0 ? QStringLiteral("lineStateSP6") : QStringLiteral("lineStateNet6"));
    QVERIFY(state);
    QScrollArea *area = tabs->widget(tab)->findChild<QScrollArea *>();
    QVERIFY(area && area->isAncestorOf(state));
    // The last row and the state column can be brought into view.
    area->ensureWidgetVisible(state);
    const QRect shown(state->mapTo(area->viewport(), QPoint()), state->size());
    QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(QStringLiteral("state column at %1..%2, view %3 wide")
                                                                      .arg(shown.left()).arg(shown.right())
                                                                      .arg(area->viewport()->width())));
}

QTEST_MAIN(TestSettingPortDialog)
#include "test_settingportdialog.moc"
