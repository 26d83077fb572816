#pragma once

#include <QBrush>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class EnergyColumnChart;
class PowerCurveWidget;
class QDateTime;
class QListWidgetItem;
class Request;
class VoltageCurveWidget;
class CurrentCurveWidget;
class WarningDialog;
struct AlarmFlags;
struct ExchangeResult;

namespace Ui {
class MainWidget;
}

// The application's main window: the live panel of the current meter, its
// curves and energy bars, the terminal list, the clear commands, the language
// choice and the alarm pop-up. The panel shows what the polling cycle stored;
// it refreshes every 5000 ms and at the end of every cycle, and never waits
// for a meter itself.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 5000;
    static constexpr int kPanelItemCount = 10;
    // Terminal list items: the alias and the port name they stand for.
    static constexpr int kAliasRole = Qt::UserRole;
    static constexpr int kPortRole = Qt::UserRole + 1;

    // What one refresh shows; energy is the meter's count (0.001 kWh). An
    // unset value was never read and shows as "--".
    struct PanelValues {
        std::optional<double> voltage;
        std::optional<double> current;
        std::optional<double> energy;
        std::optional<double> power;
        std::optional<double> powerFactor;
        std::optional<double> temperature;
        std::optional<int> workTime; // minutes
        double price = 0;
        std::optional<double> frequency;
    };

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // The ten panel texts, in item order, in the installed language.
    static QStringList PanelTexts(const PanelValues &values);
    // "电能表:<port> <message>" of the first flag set, ports in ascending
    // name order; empty when no flag is set.
    static QString AlarmText(const QMap<QString, AlarmFlags> &alarms);
    // The line shown for a meter that did not answer the last cycle, with
    // the time of its last reply (0: none yet); the date too when that was
    // not on now's day.
    static QString OfflineText(qint64 lastReplyMsecs, const QDateTime &now);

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
    void OnVoltageUnitChanged(const QString &text);
    void OnCurrentUnitChanged(const QString &text);
    void OnPowerUnitChanged(const QString &text);
    void OnEnergyUnitChanged(const QString &text);
    void OnSerialPortChange();
    void OnItemClickedAtSPListWidget(QListWidgetItem *item);
    void OnClickAtEnglishRadioButton(bool checked);
    void OnClickAtChineseRadioButton(bool checked);
    void OnClickAtShowEnergyTableButton(bool checked);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ApplyPanelFontSize();
    void RefreshPanel();
    // Marks the entries of meters that did not answer the last cycle.
    void RefreshTerminalList();
    void CheckAlarms();
    void ReloadViews();
    // The shared flow of the energy and cost buttons.
    void ClearEnergy(const QString &word);
    // Queues a clear on the current port, the clear buttons disabled until
    // done has the result (NotSent at once without a port).
    void SubmitClear(const Request &request, std::function<void(ExchangeResult)> done);
    void SetClearing(bool clearing);
    // Asks with "是" / "否"; true only for "是".
    bool ConfirmClear(const QString &question);
    void SaveLanguage(int isEnglish, const QString &title, const QString &text);

    Ui::MainWidget *ui;
    VoltageCurveWidget *m_voltageView = nullptr;
    CurrentCurveWidget *m_currentView = nullptr;
    PowerCurveWidget *m_powerView = nullptr;
    EnergyColumnChart *m_energyChart = nullptr;
    WarningDialog *m_warningDialog = nullptr;
    QTimer m_refreshTimer;
    QList<QBrush> m_panelColours; // the form's, one per panel item
    bool m_clearing = false;
};
