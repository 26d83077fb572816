#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AlarmLogWindow;
class OverviewModel;
class QGridLayout;
class QLayout;
class QMenu;
class QSortFilterProxyModel;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QWidget;

// What the main window has beyond its form: the overview of every meter
// beside the curves, the alarm log, the keyboard shortcuts, and the question
// (with the tray) before closing stops the recording.
class MainActions : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> showEnergyTable;
        std::function<void()> showGuide;
        std::function<void(const QString &meter)> selectMeter;
    };

    // buttons: the settings buttons' grid, which gets the alarm log's;
    // curves: the curves' layout, put on a tab beside the overview.
    MainActions(QWidget *window, QGridLayout *buttons, QLayout *curves, Hooks hooks);
    ~MainActions() override;

    // The overview as the store has it now; at each cycle's end.
    void Refresh();
    void ShowAlarmLog();
    void ShowOverview();
    // Whether the window may close now. With meters open it asks; the tray
    // answer hides the window and keeps recording.
    bool ConfirmClose();
    // An alarm while the window is in the tray: a notification.
    void NotifyAlarms(const QString &text);

    [[nodiscard]] OverviewModel *Overview() const { return m_overview; }
    [[nodiscard]] QTableView *OverviewView() const { return m_overviewView; }
    [[nodiscard]] QTabWidget *Tabs() const { return m_tabs; }

    MainActions(const MainActions &) = delete;
    MainActions &operator=(const MainActions &) = delete;

private:
    void PlaceTabs(QLayout *curves);
    void AddShortcuts();
    void KeepInTray();

    QWidget *m_window;
    Hooks m_hooks;
    QTabWidget *m_tabs = nullptr;
    OverviewModel *m_overview = nullptr;
    QSortFilterProxyModel *m_sorted = nullptr;
    QTableView *m_overviewView = nullptr;
    QPointer<AlarmLogWindow> m_alarmLog;
    QSystemTrayIcon *m_tray = nullptr;
};
