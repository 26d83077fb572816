#pragma once

#include <QDialog>

class QLineEdit;

namespace Ui {
class SettingDialog;
}

// Reads the six alarm thresholds of the meter on the current port shortly
// after it opens, writes back the ones the user changed, and keeps the unit
// price in the configuration. Deletes itself when closed.
class SettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingDialog(QWidget *parent = nullptr);
    ~SettingDialog() override;

    SettingDialog(const SettingDialog &) = delete;
    SettingDialog &operator=(const SettingDialog &) = delete;

public Q_SLOTS:
    void OnClickAtCancelButton(bool checked);
    void OnClickAtSaveButton(bool checked);
    // Reads the thresholds from the meter and fills the fields.
    void OnTimer();

private:
    // Each step writes its threshold when the field differs from the last
    // known value; false ends the save.
    bool SaveVoltage();
    bool SaveCurrent();
    bool SavePower();
    bool SaveEnergy();
    bool SaveTemperature();
    bool SaveWorkTime();
    // Shared by current, power and energy: a real value held in a signed
    // 32-bit register as value x scale.
    template <typename WriteRequest>
    bool SaveScaledThreshold(QLineEdit *edit, double &last, double scale);

    void ShowWarning(const QString &text);

    Ui::SettingDialog *ui;
    // Last value read from the meter or written to it successfully.
    int m_lastVoltage = 0;
    double m_lastCurrent = 0;
    double m_lastPower = 0;
    double m_lastEnergy = 0;
    double m_lastWorkTime = 0; // hours
    int m_lastTemperature = 0;
};
