#include "support/meterfixture.h"
#include "ui/aboutdialog.h"
#include "ui/alarmlogwindow.h"
#include "ui/busmonitorwindow.h"
#include "ui/exportchoicedialog.h"
#include "ui/serversettingdialog.h"
#include "ui/settingdialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"
#include "ui/warningdialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The widgets a user must reach: visible, enabled controls.
QList<QWidget *> Controls(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Headers sort with the mouse; the keyboard has the table itself.
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
                             (qobject_cast<QAbstractItemView *>(w) && !qobject_cast<QHeaderView *>(w));
        // A spin box's or combo box's own line edit is reached through its owner.
        const bool part = qobject_cast<QLineEdit *>(w) &&
                          (qobject_cast<QAbstractSpinBox *>(w->parentWidget()) || qobject_cast<QComboBox *>(w->parentWidget()));
        if (control && !part && w->isVisibleTo(window) && w->isEnabled())
            controls << w;
    }
    return controls;
}

// The widgets Tab visits from the window's first, once round.
QList<QWidget *> TabChain(QWidget *window)
{
    QList<QWidget *> chain;
    QWidget *w = window;
    do {
        w = w->nextInFocusChain();
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled())
            chain << w;
    } while (w != window && chain.size() < 1000);
    return chain;
}

using Maker = std::function<QWidget *()>;

} // namespace
Q_DECLARE_METATYPE(Maker)

class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.Start()); }

    void everyControlOnTheTabChain_data()
    {
        QTest::addColumn<Maker>("make");
        QTest::addColumn<bool>("closesOnEscape");
        QTest::newRow("threshold dialog") << Maker([] { return new SettingDialog(); }) << true;
        QTest::newRow("terminal settings") << Maker([] { return new SettingPortDialog(); }) << true;
        QTest::newRow("server settings") << Maker([] { return new ServerSettingDialog(); }) << true;
        QTest::newRow("UI settings") << Maker([] { return new UISettingDialog(); }) << true;
        QTest::newRow("about") << Maker([] { return new AboutDialog(); }) << true;
        QTest::newRow("export choice") << Maker([] { return new ExportChoiceDialog(QDate(2026, 12, 31)); }) << true;
        QTest::newRow("alarm pop-up") << Maker([] { return new WarningDialog(); }) << true;
        QTest::newRow("alarm log") << Maker([] { return new AlarmLogWindow(); }) << false;
        QTest::newRow("bus monitor") << Maker([] { return new BusMonitorWindow(); }) << false;
    }
    // Each control can be reached with Tab, and a dialog is left with Esc.
    void everyControlOnTheTabChain()
    {
        QFETCH(Maker, make);
        QFETCH(bool, closesOnEscape);
        std::unique_ptr<QWidget> window(make());
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QList<QWidget *> chain = TabChain(window.get());
        for (QWidget *control : Controls(window.get())) {
            // Tab enters a group of radio buttons at one of them; the arrows move within it.
            auto *radio = qobject_cast<QRadioButton *>(control);
            if (radio && radio->autoExclusive() &&
                std::any_of(chain.cbegin(), chain.cend(), [radio](QWidget *w) {
                    return qobject_cast<QRadioButton *>(w) && w->parentWidget() == radio->parentWidget();
                }))
                continue;
            QVERIFY2(chain.contains(control), qPrintable(control->metaObject()->className() + QStringLiteral(" ") +
                                                         control->objectName() + " not reached by Tab"));
        }
        if (!closesOnEscape)
            return;
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

private:
    MeterFixture m_fixture;
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
