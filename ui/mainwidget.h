#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class EnergyColumnChart;
class PowerCurveWidget;
class QListWidgetItem;
class Request;
class VoltageCurveWidget;
class CurrentCurveWidget;
class WarningDialog;
struct AlarmFlags;

namespace Ui {
class MainWidget;
}

// The application's main window: the live panel of the current meter, its
// curves and energy bars, the terminal list, the clear commands, the language
// choice and the alarm pop-up, refreshed every 5000 ms in the GUI thread.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 5000;
    static constexpr int kExchangeTimeoutMs = 500;
    static constexpr int kPanelItemCount = 10;

    // What one refresh shows; energy is the meter's count (0.001 kWh).
    struct PanelValues {
        double voltage = 0;
        double current = 0;
        double energy = 0;
        double power = 0;
        double powerFactor = 0;
        double temperature = 0;
        int workTime = 0; // minutes
        double price = 0;
        double frequency = 0;
    };

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // The ten panel texts, in item order, in the installed language.
    static QStringList PanelTexts(const PanelValues &values);
    // "电能表:<port> <message>" of the first flag set, ports in ascending
    // name order; empty when no flag is set.
    static QString AlarmText(const QMap<QString, AlarmFlags> &alarms);

    MainWidget(const MainWidget &) = delete;
    MainWidget &operator=(const MainWidget &) = delete;

public Q_SLOTS:
    void OnTimer();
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
    void CheckAlarms();
    void ReloadViews();
    // The shared flow of the energy and cost buttons.
    void ClearEnergy(const QString &word);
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
};
