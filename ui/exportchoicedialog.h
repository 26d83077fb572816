#pragma once

#include <QDate>
#include <QDialog>

class QDateEdit;
class QRadioButton;

// What the energy table exports: the daily energy it shows, or the stored
// readings of the local days first to last.
struct ExportChoice {
    enum class Kind { DailyEnergy, Readings };
    Kind kind = Kind::DailyEnergy;
    QDate first;
    QDate last;
};

// Asks which export the user wants. The range defaults to the seven days
// ending today, and its end never lies before its start.
class ExportChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportChoiceDialog(const QDate &today, QWidget *parent = nullptr);

    [[nodiscard]] ExportChoice Choice() const;

private:
    QRadioButton *m_dailyButton = nullptr;
    QRadioButton *m_readingsButton = nullptr;
    QDateEdit *m_fromEdit = nullptr;
    QDateEdit *m_toEdit = nullptr;
};
