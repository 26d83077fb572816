#include "base/configmgr.h"
#include "support/portsettings.h"
#include "data/realtimedatamgr.h"
#include "fakemeter.h"
#include "serial/serialportmgr.h"
#include "support/messageboxwatcher.h"
#include "ui/settingportdialog.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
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

// %1 replaced when the text has one.
QString WithPort(const QString &text, const QString &port)
{
    return text.contains(QLatin1String("%1")) ? text.arg(port) : text;
}

Row At(QDialog *dialog, int n)
{
    return Row{dialog, n};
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

private:
    QString Pty(int i) const { return m_meters[i]->PortPath(); }
    QList<PortSetting> &Ports() { return ConfigMgr::GetInstance()->GetValues()->ports; }

    std::unique_ptr<ConfigFolder> m_config;
    std::unique_ptr<FakeMeter> m_meters[2];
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
    SettingPortDialog::SetPortLister(nullptr);
    for (auto &meter : m_meters) {
        SerialPortMgr::GetInstance()->ClosePort(meter->PortPath());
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
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("serialPortTab"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("串口"));
    for (int n = 1; n <= 6; ++n) {
        const Row row = At(&dialog, n);
        QStringList baud, ports;
        for (int i = 0; i < row.Baud()->count(); ++i)
            baud << row.Baud()->itemText(i);
        for (int i = 0; i < row.Port()->count(); ++i)
            ports << row.Port()->itemText(i);
        QCOMPARE(baud, (QStringList{QString(), "9600", "19200"}));
        QCOMPARE(ports, (QStringList{QString(), Pty(0), Pty(1), kMissingPort}));
        QVERIFY(!row.Port()->isEditable());
        QVERIFY(!row.Baud()->isEditable());
        QCOMPARE(row.Shown(), QStringLiteral("||"));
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
    QTest::newRow("opens") << 0 << "9600" << "kitchen" << "警告" << "打开串口%1成功" << true << true;
    QTest::newRow("opens at 19200 without alias") << 0 << "19200" << "" << "警告" << "打开串口%1成功" << true << true;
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
    QCOMPARE(boxes.Boxes().first().icon, QMessageBox::Information);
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
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("警告|打开串口%1成功").arg(Pty(0))});
    QVERIFY(At(&dialog, 2).Fill(Pty(0), QStringLiteral("19200"), QStringLiteral("two")));
    QTest::mouseClick(At(&dialog, 2).OpenButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("警告|打开串口%1成功").arg(Pty(0)),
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
                               QStringLiteral("警告|打开串口%1成功").arg(Pty(0))};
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
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("警告|打开串口%1成功").arg(Pty(0))});
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    RealtimeDataMgr::GetInstance()->AddSeries(key);
    QCOMPARE(RealtimeDataMgr::GetInstance()->AppendPoint(key, 230.0, 1000), 0);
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
    QTRY_COMPARE(boxes.Summary(), QStringList{QStringLiteral("警告|打开串口%1成功").arg(Pty(0))});
    QVERIFY(SerialPortMgr::GetInstance()->HasPort(Pty(0)));
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (const char *suffix : {"_V", "_I", "_P", "_E"}) {
        store->AddSeries(Pty(0) + QLatin1String(suffix));
        QCOMPARE(store->AppendPoint(Pty(0) + QLatin1String(suffix), 1.0, 1000), 0);
    }
    MeterStatus status;
    status.lastReplyMsecs = 1000;
    store->SetMeterStatus(Pty(0), status); // a meter gone silent
    boxes.Clear();

    boxes.Answer(QMessageBox::Ok);
    QTest::mouseClick(At(&dialog, 1).DeleteButton(), Qt::LeftButton);
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("提示|确定要删除此串口吗?"),
                                           QStringLiteral("警告|删除串口%1成功").arg(Pty(0))}));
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
                                           QStringLiteral("警告|删除串口%1成功").arg(Pty(1))}));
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
    QTest::newRow("port no longer offered") << "/dev/ttyUnplugged" << "9600" << "|9600|kitchen";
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

QTEST_MAIN(TestSettingPortDialog)
#include "test_settingportdialog.moc"
