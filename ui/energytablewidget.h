#pragma once

#include "ui/readingexport.h"

#include <QDate>
#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include <functional>

class EnergyModel;
class QComboBox;

namespace Ui {
class EnergyTableWidget;
}

// A top-level window listing one meter's daily energy records as they were
// when it opened. Deletes itself when closed.
class EnergyTableWidget : public QWidget {
    Q_OBJECT
public:
    // Asks where to save: parent, caption, suggested path; empty when cancelled.
    using FilePicker = std::function<QString(QWidget *, const QString &, const QString &)>;

    explicit EnergyTableWidget(QWidget *parent = nullptr);
    ~EnergyTableWidget() override;

    // Loads the records of the meter on that port (none when empty).
    void SetPortName(const QString &portName);
    [[nodiscard]] QString GetPortName() const { return m_portName; }

    // Where the export asks for its file: a save file dialog unless replaced
    // (tests put a fixed path here). An empty picker restores the dialog.
    static void SetFilePicker(FilePicker picker);

    EnergyTableWidget(const EnergyTableWidget &) = delete;
    EnergyTableWidget &operator=(const EnergyTableWidget &) = delete;

public Q_SLOTS:
    // Asks, then deletes the meter's monthly and daily records.
    void OnClickedAtClearButton(bool checked);
    // Asks what to export: the daily energy or the readings of a date range.
    void OnClickedAtExportButton(bool checked);

private:
    static FilePicker &Picker();
    // The meter as the user knows it: its alias and name, or the name alone.
    [[nodiscard]] QString MeterTitle() const;
    // Where to save, suggesting that file name in the documents folder; empty when cancelled.
    [[nodiscard]] QString PickPath(const QString &suggestedName);
    // Writes the shown records as CSV to a file the user picks and reports
    // how many went where.
    void ExportDailyEnergy();
    // Writes the stored readings of those days in the background, the
    // export button off meanwhile, and reports when done.
    void ExportReadingsOfDates(const QDate &first, const QDate &last);
    void OnReadingsExported();
    void ReportExported(const QString &path, int rows);
    void ReportExportFailed(const QString &path, const QString &reason);
    // Shows the days of the range picked: all, this month, last month, this year.
    void ApplyRange();

    Ui::EnergyTableWidget *ui;
    EnergyModel *m_model = nullptr;
    QComboBox *m_range = nullptr;
    QString m_portName;
    QFutureWatcher<ReadingExportResult> m_readingsExport;
    QString m_readingsPath;
};
