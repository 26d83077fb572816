#include "ui/mainactions.h"

#include "serial/serialportmgr.h"
#include "ui/alarmlogwindow.h"
#include "ui/overviewmodel.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>

namespace {

// The layout holding child among root's nested layouts, and child's place in it.
QLayout *ParentLayout(QLayout *root, QLayout *child, int &index)
{
    if (!root)
        return nullptr;
    for (int i = 0; i < root->count(); ++i) {
        QLayout *nested = root->itemAt(i)->layout();
        if (!nested)
            continue;
        if (nested == child) {
            index = i;
            return root;
        }
        if (QLayout *found = ParentLayout(nested, child, index))
            return found;
    }
    return nullptr;
}

// The action's text with its key, as tooltips show it: "报警记录 (Ctrl+L)".
QString WithKey(const QString &text, const QKeySequence &key)
{
    return QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText));
}

} // namespace

MainActions::MainActions(QWidget *window, QGridLayout *buttons, QLayout *curves, Hooks hooks)
    : QObject(window), m_window(window), m_hooks(std::move(hooks))
{
    PlaceTabs(curves);
    // Beside the tabs, where it takes no height from the live panel.
    auto *alarmLogButton = new QPushButton(tr("报警记录"), window);
    alarmLogButton->setObjectName(QStringLiteral("alarmLogButton"));
    alarmLogButton->setFont(buttons->itemAt(0)->widget()->font());
    alarmLogButton->setToolTip(WithKey(tr("报警记录"), QKeySequence(Qt::CTRL | Qt::Key_L)));
    if (m_tabs)
        m_tabs->setCornerWidget(alarmLogButton, Qt::TopRightCorner);
    else
        buttons->addWidget(alarmLogButton, buttons->rowCount(), 0);
    connect(alarmLogButton, &QPushButton::clicked, this, &MainActions::ShowAlarmLog);
    AddShortcuts();
}

MainActions::~MainActions()
{
    if (m_alarmLog)
        delete m_alarmLog.data();
}

void MainActions::PlaceTabs(QLayout *curves)
{
    int index = -1;
    auto *box = qobject_cast<QBoxLayout *>(ParentLayout(m_window->layout(), curves, index));
    if (!box)
        return;
    const int stretch = box->stretch(index);
    box->removeItem(curves);
    m_tabs = new QTabWidget(m_window);
    m_tabs->setObjectName(QStringLiteral("viewTabs"));
    auto *curvesPage = new QWidget(m_tabs);
    curvesPage->setObjectName(QStringLiteral("curvesPage"));
    // Takes the layout, and with it its widgets, from the window.
    curvesPage->setLayout(curves);
    curves->setContentsMargins(0, 4, 0, 0);
    m_tabs->addTab(curvesPage, tr("曲线"));

    m_overview = new OverviewModel(this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_overview);
    m_sorted->setSortRole(OverviewModel::kSortRole);
    m_overviewView = new QTableView(m_tabs);
    m_overviewView->setObjectName(QStringLiteral("overviewTable"));
    m_overviewView->setModel(m_sorted);
    m_overviewView->setSortingEnabled(true);
    m_overviewView->sortByColumn(OverviewModel::Alias, Qt::AscendingOrder);
    m_overviewView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_overviewView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_overviewView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_overviewView->verticalHeader()->hide();
    m_overviewView->setWordWrap(false); // one line a cell, and far cheaper to paint
    // Widths fitted when the meters change, not at every refresh: fitting
    // measures every cell.
    m_overviewView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_overviewView->horizontalHeader()->setStretchLastSection(true);
    m_overviewView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(m_overview, &QAbstractItemModel::modelReset, m_overviewView, &QTableView::resizeColumnsToContents);
    m_tabs->addTab(m_overviewView, tr("总览"));
    box->insertWidget(index, m_tabs, stretch);

    auto activate = [this](const QModelIndex &index) {
        const QString meter = index.data(OverviewModel::kMeterRole).toString();
        if (meter.isEmpty())
            return;
        if (m_hooks.selectMeter)
            m_hooks.selectMeter(meter);
        m_tabs->setCurrentIndex(0);
    };
    connect(m_overviewView, &QTableView::doubleClicked, this, activate);
    connect(m_overviewView, &QTableView::activated, this, activate);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        if (tab == 1)
            Refresh();
    });
}

void MainActions::AddShortcuts()
{
    const auto add = [this](const QKeySequence &key, const std::function<void()> &action) {
        auto *shortcut = new QShortcut(key, m_window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [action] {
            if (action)
                action();
        });
    };
    add(QKeySequence(Qt::Key_F1), m_hooks.showGuide);
    add(QKeySequence(Qt::CTRL | Qt::Key_E), m_hooks.showEnergyTable);
    add(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { ShowAlarmLog(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { m_window->close(); });
}

void MainActions::Refresh()
{
    // Only what is seen costs: a hidden overview is refreshed when its tab is chosen.
    if (!m_overview || !m_tabs || m_tabs->currentIndex() != 1)
        return;
    m_overview->Refresh(QDateTime::currentMSecsSinceEpoch());
}

void MainActions::ShowOverview()
{
    if (m_tabs)
        m_tabs->setCurrentIndex(1);
}

void MainActions::ShowAlarmLog()
{
    if (!m_alarmLog)
        m_alarmLog = new AlarmLogWindow(m_window);
    else
        m_alarmLog->Reload();
    m_alarmLog->show();
    m_alarmLog->raise();
    m_alarmLog->activateWindow();
}

bool MainActions::ConfirmClose()
{
    if (SerialPortMgr::GetInstance()->GetMeters().isEmpty())
        return true;
    QMessageBox box(QMessageBox::Question, tr("退出"), tr("关闭后将停止记录。是否退出?"), QMessageBox::NoButton,
                    m_window);
    QPushButton *quit = box.addButton(tr("退出"), QMessageBox::AcceptRole);
    QPushButton *tray = nullptr;
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray = box.addButton(tr("在托盘中继续运行"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == quit)
        return true;
    if (tray && box.clickedButton() == tray)
        KeepInTray();
    return false;
}

void MainActions::KeepInTray()
{
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(m_window->windowIcon(), this);
        m_tray->setToolTip(m_window->windowTitle());
        auto *menu = new QMenu(m_window);
        connect(menu->addAction(tr("显示窗口")), &QAction::triggered, this, [this] {
            m_window->showNormal();
            m_window->activateWindow();
            m_tray->hide();
        });
        connect(menu->addAction(tr("退出")), &QAction::triggered, this, [] { QCoreApplication::exit(0); });
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                m_window->showNormal();
                m_window->activateWindow();
                m_tray->hide();
            }
        });
    }
    m_tray->show();
    m_window->hide();
}

void MainActions::NotifyAlarms(const QString &text)
{
    if (m_tray && m_tray->isVisible() && !m_window->isVisible())
        m_tray->showMessage(tr("报警"), text, QSystemTrayIcon::Warning);
}
