#pragma once

#include <QBrush>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QDateTime;
struct MeterProfile;
class QLabel;
class QListWidget;

// The main window's live panel: the ten values of the current meter, the
// offline line under them and the offline marks in the terminal list. Shows
// what the polling cycle stored; never asks a meter itself.
class LivePanel {
public:
    static constexpr int kPanelItemCount = 10;
    // Terminal list items: the alias and the port name they stand for.
    static constexpr int kAliasRole = Qt::UserRole;
    static constexpr int kPortRole = Qt::UserRole + 1;
    // What an entry was last drawn from: an entry whose state is unchanged is left as it is.
    static constexpr int kShownRole = Qt::UserRole + 2;

    // What one refresh shows; energy is the meter's count (0.001 kWh). An
    // unset value was never read and shows as "--".
    struct Values {
        std::optional<double> voltage;
        std::optional<double> current;
        std::optional<double> energy;
        std::optional<double> power;
        std::optional<double> powerFactor;
        std::optional<double> temperature;
        std::optional<int> workTime; // minutes
        double price = 0;
        std::optional<double> frequency;
        // Today's cost (0.01) by the meter's tariff plan, shown in place of
        // the single price; unset without a plan.
        std::optional<qint64> todayCostCents;
    };

    // The panel's colours are taken from the form as it is now.
    LivePanel(QListWidget *panel, QLabel *stateLabel, QListWidget *terminalList);

    // Unsets the values the profile's meter does not have.
    static void KeepMeasured(const MeterProfile &profile, Values &values);
    // The ten panel texts, in item order, in the installed language.
    static QStringList PanelTexts(const Values &values);
    // Readings of a meter that stopped answering, and its terminal list entry.
    static QColor StaleColour();
    // The offline line, with the time of the last reply (0: none yet); the
    // date too when that was not on now's day.
    static QString OfflineText(qint64 lastReplyMsecs, const QDateTime &now);

    // The line over the values: the offline line, or for values kept from
    // an earlier run (stored at storedMsecs, no reply yet) their time; empty
    // for a meter answering.
    static QString StateText(bool offline, qint64 lastReplyMsecs, qint64 storedMsecs, const QDateTime &now);

    // The configured font size, when it changed.
    void ApplyFontSize();
    void FitPanelWidth();
    // The current meter's values, greyed under the offline line when it did not answer.
    void RefreshPanel();
    // Marks the entries of meters that did not answer the last cycle.
    void RefreshTerminalList();

private:
    void ShowTexts(const QStringList &texts, bool stale);

    QListWidget *m_panel;
    QLabel *m_stateLabel;
    QListWidget *m_terminalList;
    QList<QBrush> m_panelColours; // the form's, one per panel item
};
