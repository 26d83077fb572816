#pragma once

#include "base/tariffsetting.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The plan the dialog offers when none is set: peak 08:00-11:00 and
// 18:00-22:00, flat 11:00-18:00, valley 22:00-08:00 on workdays, flat and
// valley on weekends, every period at price from the 1st of this month.
TariffPlan DefaultTariffPlan(double price);

// "电价设置": the time-of-use plan of every meter - its periods with their
// workday and weekend times, the dates priced as weekends, and the prices
// from each date. Save refuses a plan with a gap, an overlap or a bad price,
// naming the first; a saved plan goes to cfg.conf and the days are split
// anew in the background. Without the plan, cfg.conf's single price holds.
class TariffDialog : public QDialog {
    Q_OBJECT
public:
    explicit TariffDialog(QWidget *parent = nullptr);

    // The plan the fields describe, or the first fault in words (empty plan then).
    [[nodiscard]] QString ReadPlan(TariffPlan &plan) const;

    TariffDialog(const TariffDialog &) = delete;
    TariffDialog &operator=(const TariffDialog &) = delete;

private:
    void Fill(const TariffPlan &plan);
    void AddPeriodRow(const TariffPeriod &period);
    void AddVersionRow(const TariffVersion &version);
    // The price columns follow the period rows, headed by their names.
    void SyncPriceColumns();
    void UpdateEnabled();
    void OnSave();

    QCheckBox *m_enabled = nullptr;
    QTableWidget *m_periods = nullptr;
    QTableWidget *m_versions = nullptr;
    QLineEdit *m_weekendDates = nullptr;
    QPushButton *m_addPeriod = nullptr;
    QPushButton *m_removePeriod = nullptr;
    QPushButton *m_addVersion = nullptr;
    QPushButton *m_removeVersion = nullptr;
};
