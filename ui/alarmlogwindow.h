#pragma once

#include "data/alarmlog.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

// The alarm log as CSV: a header, then one line per record as listed, times
// local ISO 8601 with their offset, empty where not yet; lines end in CRLF
// like the other exports. aliases: meter name -> alias.
[[nodiscard]] QByteArray AlarmLogCsv(const QList<AlarmRecord> &records, const QMap<QString, QString> &aliases);

// "报警记录": the alarms of every meter from meter.db, newest first, filtered
// by meter, kind and whether still raised; read in the thread pool, never
// by the GUI thread, and exported as CSV.
class AlarmLogWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownRecords = 1000;

    explicit AlarmLogWindow(QWidget *parent = nullptr);

    // Reads the log anew with the filters chosen.
    void Reload();
    // Writes what is listed; false with a box naming the file and the reason.
    bool ExportTo(const QString &path);
    [[nodiscard]] const QList<AlarmRecord> &Records() const { return m_records; }
    [[nodiscard]] bool IsLoading() const { return m_loading > 0; }

    AlarmLogWindow(const AlarmLogWindow &) = delete;
    AlarmLogWindow &operator=(const AlarmLogWindow &) = delete;

Q_SIGNALS:
    void Loaded();

private:
    void Show(const QList<AlarmRecord> &records, bool ok);
    void Export();

    QComboBox *m_meterBox = nullptr;
    QComboBox *m_kindBox = nullptr;
    QCheckBox *m_openOnly = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_stateLabel = nullptr;
    QMap<QString, QString> m_aliases;
    QList<AlarmRecord> m_records;
    quint64 m_request = 0;
    int m_loading = 0;
};
