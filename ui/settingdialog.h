#pragma once

#include <QDialog>

#include "ui/numberfield.h"

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QueryWarningThresholdResponse;
class Request;

namespace Ui {
class SettingDialog;
}

// Reads the six alarm thresholds of the meter on the current port shortly
// after it opens, writes back the ones the user changed, and keeps the unit
// price in the configuration. Deletes itself when closed. Every exchange is
// queued on the port, with Save disabled and a wait cursor until it is done;
// a reply that comes after the dialog is gone is dropped.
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
    // Queues the read of the thresholds; the fields fill when it is answered.
    void OnTimer();

private:
    // The write one step of Save needs.
    struct PendingWrite {
        std::unique_ptr<Request> request; // null: the field is unchanged
        std::function<void()> commit;     // once acknowledged: the value becomes the last known one
    };

    // Each step checks its field against the last known value and gives the
    // write it needs, if any; false (the value refused) ends the save.
    bool SaveVoltage(PendingWrite &write);
    bool SaveCurrent(PendingWrite &write);
    bool SavePower(PendingWrite &write);
    bool SaveEnergy(PendingWrite &write);
    bool SaveTemperature(PendingWrite &write);
    bool SaveWorkTime(PendingWrite &write);
    // Shared by current, power and energy: a real value held in a signed
    // 32-bit register pair, refused outside the range it can carry.
    template <typename WriteRequest>
    bool SaveScaledThreshold(QLineEdit *edit, double &last, const NumberRange &range, PendingWrite &write);

    // A field of the form, its label naming it, what it takes and the step
    // of Save that sends it (-1: the price, which is kept, not sent).
    struct Field {
        QLineEdit *edit;
        const QLabel *label;
        NumberRange range;
        int step;
    };
    [[nodiscard]] std::array<Field, 7> Fields() const;
    // Whether the step's field holds the value last known from the meter.
    bool IsUnchanged(int step);
    // Before anything is sent or kept: warns of the first field whose value
    // can't be, and gives false.
    bool CheckFields();

    // Runs the steps from `step` on, each write after the last one is acknowledged.
    void RunSave(int step);
    // Step 0-5 of Save, in order.
    bool SaveStep(int step, PendingWrite &write);
    void FailSave(int step);
    void ShowThresholds(const QueryWarningThresholdResponse *thresholds);
    // Counted: a read and a save may overlap.
    void SetBusy(bool busy);

    void ShowWarning(const QString &text);

    Ui::SettingDialog *ui;
    // Last value read from the meter or written to it successfully.
    int m_lastVoltage = 0;
    double m_lastCurrent = 0;
    double m_lastPower = 0;
    double m_lastEnergy = 0;
    double m_lastWorkTime = 0; // hours
    int m_lastTemperature = 0;
    int m_busy = 0;
};
