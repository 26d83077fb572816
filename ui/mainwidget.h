#pragma once

#include <QDate>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "mqtt/mqttpublisher.h"

#include <array>
#include <memory>

class AlarmWatch;
class BusMonitorWindow;
class CounterClears;
class EnergyColumnChart;
class LivePanel;
class MainActions;
class PastDayLoader;
class PowerCurveWidget;
struct PastDayCurves;
class QLabel;
class QListWidgetItem;
class VoltageCurveWidget;
class CurrentCurveWidget;

namespace Ui {
class MainWidget;
}

// The application's main window: the live panel of the current meter, its
// curves and energy bars, the terminal list, the clear commands, the language
// choice and the alarm pop-up. The panel (LivePanel) and the alarm check
// (AlarmWatch) show what the polling cycle stored; they run every 5000 ms and
// at the end of every cycle, and never wait for a meter themselves. The date
// picker over the curves shows a past day's stored curves instead of the live
// ones, read in the background (PastDayLoader).
class MainWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 5000;

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // The broker's state under the settings buttons, with the readings queued for it.
    static QString PublishingText(MqttStatus status, qint64 queued);

    MainWidget(const MainWidget &) = delete;
    MainWidget &operator=(const MainWidget &) = delete;

public Q_SLOTS:
    void OnTimer();
    void OnPollingCycleFinished();
    void OnClickOnSettingButton(bool checked);
    void OnPressOnportButton();
    void OnPressOnserverSettingButton();
    void OnClickOnClearElectricityBillButton(bool checked);
    void OnClickOnClearEnergyButton(bool checked);
    void OnClickOnClearTimingButton(bool checked);
    void OnPressOnUISettingButton();
    void OnPressOnAboutButton();
    // Opens the bus monitor, or raises the one open (also Ctrl+B).
    void OnBusMonitor();
    void OnVoltageUnitChanged(const QString &text);
    void OnCurrentUnitChanged(const QString &text);
    void OnPowerUnitChanged(const QString &text);
    void OnEnergyUnitChanged(const QString &text);
    // The list, the alarms and the views of the meters open now.
    void OnSerialPortChange();
    void OnItemClickedAtSPListWidget(QListWidgetItem *item);
    void OnClickAtEnglishRadioButton(bool checked);
    void OnClickAtChineseRadioButton(bool checked);
    void OnClickAtShowEnergyTableButton(bool checked);
    void OnCurveDateChanged(const QDate &date);
    void OnClickOnTodayButton(bool checked);
    void OnEnergyDayClicked(const QDate &date);
    void OnEnergyMonthClicked(const QDate &firstDay);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The curves, the bars and the meter's commands.
    void ReloadViews();
    static constexpr int kReloadedViews = 4;
    // View 0 (with the commands), 1 and 2 the curves, 3 the bars (and a past day's curves).
    void ReloadView(int view);
    // The next view m_viewsToReload leaves, then the panel after the last.
    void ReloadNextView();
    void QueueNextView();
    void OnCycleEnded();
    // The registry's change: the list now, the views in the following turns.
    void OnMetersChanged();
    // The terminal list and the alarm watch as the registry holds the meters.
    void ShowOpenMeters();
    // The threshold and clear buttons as the current meter's profile has them.
    void ShowMeterCommands();
    void SaveLanguage(int isEnglish);
    // The curves of the first day of [first, last] with readings, of the
    // current meter; today's are the live ones.
    void ShowDays(const QDate &first, const QDate &last);
    void ShowLiveCurves();
    void OnPastDayLoaded(const PastDayCurves &curves);
    // The picker's date without asking for its curves.
    void SetPickerDate(const QDate &date);
    void SetTimeSelectorsEnabled(bool enabled);
    // The spans, the meter and the geometry cfg.conf's [Window] group keeps.
    void RestoreWindowState();
    void SaveWindowState();
    // The meter the window showed last, once it is open.
    void SelectSavedMeter();
    void SelectMeter(const QString &meterName);
    void ShowGuide();

    Ui::MainWidget *ui;
    VoltageCurveWidget *m_voltageView = nullptr;
    CurrentCurveWidget *m_currentView = nullptr;
    PowerCurveWidget *m_powerView = nullptr;
    EnergyColumnChart *m_energyChart = nullptr;
    std::unique_ptr<LivePanel> m_panel;
    std::unique_ptr<AlarmWatch> m_alarms;
    std::unique_ptr<CounterClears> m_clears;
    MainActions *m_actions = nullptr; // a child
    QTimer m_refreshTimer;
    // Zero, from a refresh at a cycle's end to the next turn.
    QTimer m_cycleRefresh;
    bool m_cycleRefreshDue = false;
    QLabel *m_publishingLabel = nullptr;
    PastDayLoader *m_dayLoader = nullptr;
    QPointer<BusMonitorWindow> m_busMonitor;
    // The first day asked for and the meter; invalid while the curves are live.
    QDate m_firstDay;
    QString m_dayMeter;
    QString m_meterToSelect;
    int m_viewsToReload = 0;
    // The time boxes' live choices while a past day is shown.
    std::array<int, 3> m_liveSpans{{1, 1, 1}};
};
