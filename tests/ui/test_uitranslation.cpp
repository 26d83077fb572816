#include "base/configmgr.h"
#include "support/messageboxwatcher.h"
#include "support/widgettexts.h"
#include "ui/aboutdialog.h"
#include "ui/energytablewidget.h"
#include "ui/makerinfo.h"
#include "ui/serversettingdialog.h"
#include "ui/settingdialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"
#include "ui/warningdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

std::unique_ptr<QWidget> MakeForm(const QString &kind)
{
    if (kind == QLatin1String("EnergyTableWidget")) {
        auto table = std::make_unique<EnergyTableWidget>();
        table->setAttribute(Qt::WA_DeleteOnClose, false);
        return table;
    }
    if (kind == QLatin1String("SettingDialog"))
        return std::make_unique<SettingDialog>();
    if (kind == QLatin1String("SettingPortDialog"))
        return std::make_unique<SettingPortDialog>();
    if (kind == QLatin1String("UISettingDialog"))
        return std::make_unique<UISettingDialog>();
    if (kind == QLatin1String("AboutDialog"))
        return std::make_unique<AboutDialog>();
    if (kind == QLatin1String("ServerSettingDialog"))
        return std::make_unique<ServerSettingDialog>();
    return std::make_unique<WarningDialog>();
}

// The text a user sees on a dialog's widget; the window title for an empty name.
QString TextOf(QWidget *dialog, const QString &object)
{
    if (object.isEmpty())
        return dialog->windowTitle();
    QWidget *child = dialog->findChild<QWidget *>(object);
    if (!child)
        return QStringLiteral("<no %1>").arg(object);
    if (auto *tabs = qobject_cast<QTabWidget *>(child->parentWidget() ? child->parentWidget()->parentWidget() : nullptr))
        return tabs->tabText(tabs->indexOf(child));
    if (auto *combo = qobject_cast<QComboBox *>(child)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    return child->property("text").toString();
}

} // namespace

class TestUiTranslation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formText_data();
    void formText();
    void everyFormTextInCatalogue_data();
    void everyFormTextInCatalogue();
    void message_data();
    void message();
    void boxesShownInEnglish();

private:
    QTranslator m_translator;
    QTemporaryDir m_config;
};

void TestUiTranslation::initTestCase()
{
    QVERIFY(m_translator.load(QStringLiteral(":/lang/res/tr_en.qm")));
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
    QVERIFY(ConfigMgr::GetInstance()->Load(m_config.path()));
    SettingPortDialog::SetPortLister([] { return QStringList(); });
}

void TestUiTranslation::formText_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("english");
    const struct {
        const char *dialog, *object, *english;
    } rows[] = {
        {"SettingPortDialog", "", "Terminal Setting"},
        {"SettingPortDialog", "serialPortTab", "Serial Port"},
        {"SettingPortDialog", "label_9", "Number"},
        {"SettingPortDialog", "label_8", "Serial Port"},
        {"SettingPortDialog", "label_10", "Baud Rate"},
        {"SettingPortDialog", "label_7", "Name"},
        {"SettingPortDialog", "label", "Meter 1"},
        {"SettingPortDialog", "label_2", "Meter 2"},
        {"SettingPortDialog", "label_3", "Meter 3"},
        {"SettingPortDialog", "label_4", "Meter 4"},
        {"SettingPortDialog", "label_5", "Meter 5"},
        {"SettingPortDialog", "label_6", "Meter 6"},
        {"SettingPortDialog", "openSP1Button", "Open"},
        {"SettingPortDialog", "openSP6Button", "Open"},
        {"SettingPortDialog", "deleteSP1Button", "Delete"},
        {"SettingPortDialog", "deleteSP6Button", "Delete"},
        {"SettingPortDialog", "rate1ComboBox", "|9600|19200"},
        {"SettingPortDialog", "rate6ComboBox", "|9600|19200"},
        {"SettingPortDialog", "openNetButton", "Connect"},
        {"SettingPortDialog", "deleteNetButton", "Disconnect"},
        {"UISettingDialog", "", "UI Setting"},
        {"UISettingDialog", "label_6", "Display Parameter Size"},
        {"UISettingDialog", "confirmButton", "OK"},
        {"UISettingDialog", "cancelButton", "Cancel"},
        {"AboutDialog", "", "About"},
        {"AboutDialog", "label_3", "Name:"},
        {"AboutDialog", "label_4", "Ormika Electric Energy Meter Assistant"},
        {"AboutDialog", "label_5", "Version:"},
        {"AboutDialog", "label_6", METER_PROJECT_VERSION},
        {"AboutDialog", "label", "Copyright:"},
        {"AboutDialog", "label_2", MakerInfo::kName},
        {"AboutDialog", "label_8", MakerInfo::kTelephone},
        {"AboutDialog", "label_10", MakerInfo::kAddress},
        {"AboutDialog", "label_7", "Telephone:"},
        {"AboutDialog", "label_9", "Address:"},
        {"AboutDialog", "closeButton", "Close"},
        {"ServerSettingDialog", "", "Server Setting"},
        {"ServerSettingDialog", "label", "Server IP"},
        {"ServerSettingDialog", "label_2", "Port"},
        {"ServerSettingDialog", "pushButton", "Cancel"},
        {"ServerSettingDialog", "pushButton_2", "OK"},
        {"ServerSettingDialog", "enabledCheckBox", "Publish to MQTT"},
        {"ServerSettingDialog", "clientIdLabel", "Client ID"},
        {"ServerSettingDialog", "prefixLabel", "Topic prefix"},
        {"ServerSettingDialog", "userLabel", "User"},
        {"ServerSettingDialog", "passwordLabel", "Password"},
        {"ServerSettingDialog", "tlsCheckBox", "Use TLS"},
        {"ServerSettingDialog", "caFileLabel", "CA file"},
        {"ServerSettingDialog", "caFileButton", "Browse…"},
        {"ServerSettingDialog", "discoveryCheckBox", "Home Assistant discovery"},
        {"WarningDialog", "", "Alarm"},
    };
    for (const auto &r : rows)
        QTest::addRow("%s %s", r.dialog, *r.object ? r.object : "title")
            << QString::fromLatin1(r.dialog) << QString::fromLatin1(r.object) << QString::fromUtf8(r.english);
}

void TestUiTranslation::everyFormTextInCatalogue_data()
{
    QTest::addColumn<QString>("form");
    for (const char *form : {"SettingPortDialog", "UISettingDialog", "AboutDialog", "ServerSettingDialog",
                             "WarningDialog", "SettingDialog", "EnergyTableWidget"})
        QTest::newRow(form) << QString::fromLatin1(form);
}

// Built without the catalogue, a form shows its Chinese sources; each must
// have an entry in the English catalogue under the form's context. Texts with
// no Chinese (the version, the maker's name) read the same in both.
void TestUiTranslation::everyFormTextInCatalogue()
{
    QFETCH(QString, form);
    QVERIFY(QCoreApplication::removeTranslator(&m_translator));
    const auto source = MakeForm(form);
    QStringList texts = WidgetTexts(source.get(), false);
    texts.removeDuplicates();
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
    QVERIFY(!texts.isEmpty());
    QStringList missing;
    const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
    for (const QString &text : texts) {
        if (text.contains(chinese) && m_translator.translate(form.toLatin1().constData(), text.toUtf8().constData()).isEmpty())
            missing << text;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('|'))));
}

void TestUiTranslation::formText()
{
    QFETCH(QString, dialog);
    QFETCH(QString, object);
    QFETCH(QString, english);
    const auto shown = MakeForm(dialog);
    QCOMPARE(TextOf(shown.get(), object), english);
}

void TestUiTranslation::message_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    const char *c = "SettingPortDialog";
    QTest::newRow("network tab") << c << "网络" << "Network";
    QTest::newRow("prompt") << c << "提示" << "Prompt";
    QTest::newRow("error") << c << "错误" << "Error";
    QTest::newRow("warning") << c << "警告" << "Warning";
    QTest::newRow("already open") << c << "串口%1已经打开，请先删除此串口"
                                  << "Serial port %1 is already open: delete it first.";
    QTest::newRow("empty port") << c << "串口为空" << "Serial Port is empty";
    QTest::newRow("baud rate") << c << "波特率出错" << "Baud rate error";
    QTest::newRow("opened") << c << "打开串口%1成功" << "Serial port %1 opened";
    QTest::newRow("not opened") << c << "打开串口%1失败" << "Serial port %1 could not be opened";
    QTest::newRow("confirm") << c << "确定要删除此串口吗?" << "Delete this serial port?";
    QTest::newRow("deleted") << c << "删除串口%1成功" << "Serial port %1 deleted";
    QTest::newRow("not deleted") << c << "删除串口%1失败" << "Serial port %1 could not be deleted";
    QTest::newRow("offline") << "MainWidget" << "离线 (最后读数 %1)" << "Offline (last reading %1)";
    QTest::newRow("offline, never read") << "MainWidget" << "离线 (尚无读数)" << "Offline (no reading yet)";
    QTest::newRow("offline terminal") << "MainWidget" << "%1 (离线)" << "%1 (offline)";
    QTest::newRow("font size title") << "UISettingDialog" << "警告" << "Warning";
    QTest::newRow("font size") << "UISettingDialog" << "字体大小值非法。请重新输入"
                               << "The font size is not a number. Please re-enter.";
    const char *s = "ServerSettingDialog";
    QTest::newRow("no host") << s << "启用发布时服务器地址不能为空。"
                             << "The server address must not be empty when publishing is on.";
    QTest::newRow("bad port") << s << "端口号必须是1到65535之间的整数。" << "The port must be a whole number from 1 to 65535.";
    QTest::newRow("no store") << s << "没有可用的系统密码库，密码只在本次运行中有效。"
                              << "No system password store is available: the password is kept only until the program closes.";
    QTest::newRow("no CA file") << s << "CA证书文件不存在：%1" << "The CA file does not exist: %1";
}

void TestUiTranslation::message()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.toUtf8().constData()), english);
}

void TestUiTranslation::boxesShownInEnglish()
{
    MessageBoxWatcher boxes;
    {
        SettingPortDialog dialog;
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("openSP1Button")), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("deleteSP2Button")), Qt::LeftButton);
    }
    {
        UISettingDialog dialog;
        dialog.show();
        dialog.findChild<QLineEdit *>(QStringLiteral("fontSizeLineEdit"))->setText(QStringLiteral("12pt"));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    }
    QCOMPARE(boxes.Summary(), (QStringList{QStringLiteral("Error|Serial Port is empty"),
                                           QStringLiteral("Error|Serial Port is empty"),
                                           QStringLiteral("Warning|The font size is not a number. Please re-enter.")}));
}

QTEST_MAIN(TestUiTranslation)
#include "test_uitranslation.moc"
