#pragma once

#include <QDialog>

#include "ui/numberfield.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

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

    // What the step's field holds in its register's own count (tenths of a
    // volt, milliamperes, tenths of a watt, watt-hours, degrees, minutes);
    // nothing when it holds no such count.
    [[nodiscard]] std::optional<qint64> FieldCount(int step) const;
    // The write of a changed count, null when the register can't take it.
    [[nodiscard]] static std::unique_ptr<Request> WriteOf(int step, qint64 count);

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
    // Step 0-5 of Save, in order: checks the field against the last known
    // count and gives the write it needs, if any; false (the value refused)
    // ends the save.
    bool SaveStep(int step, PendingWrite &write);
    void FailSave(int step);
    void ShowThresholds(const QueryWarningThresholdResponse *thresholds);
    // Counted: a read and a save may overlap.
    void SetBusy(bool busy);

    void ShowWarning(const QString &text);

    Ui::SettingDialog *ui;
    // Per step, the count last read from the meter or written to it
    // successfully: what is unchanged is compared and kept in this form, so it
    // goes back bit for bit.
    std::array<qint64, 6> m_lastCounts{};
    int m_busy = 0;
};
