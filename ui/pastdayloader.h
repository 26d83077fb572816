#pragma once

#include "data/realtimedatamgr.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class QThread;

// The voltage, current and power curves of one meter over one local day.
struct PastDayCurves {
    QString meter;
    QDate date;
    bool ok = false; // false: meter.db could not be read
    QList<TimePoint> voltage;
    QList<TimePoint> current;
    QList<TimePoint> power;
    const QThread *readIn = nullptr; // the thread that read meter.db
};
Q_DECLARE_METATYPE(PastDayCurves)

// The curves of the first day of [first, last] with stored readings, or of
// first when none has any; raw days thinned out as the live day view is.
// Reads meter.db, so it never runs in the GUI thread.
[[nodiscard]] PastDayCurves ReadPastDay(const QString &meter, const QDate &first, const QDate &last,
                                        qint64 nowMsecs);

// Runs ReadPastDay in the thread pool and hands the result back in the
// owner's thread. Only the newest request's result is delivered: one the user
// has moved on from is dropped.
class PastDayLoader : public QObject {
    Q_OBJECT
public:
    explicit PastDayLoader(QObject *parent = nullptr);

    void Load(const QString &meter, const QDate &first, const QDate &last);
    // Drops the result of any request still running.
    void Cancel();
    // Some request, current or dropped, is still running.
    [[nodiscard]] bool IsBusy() const { return m_running > 0; }

Q_SIGNALS:
    void Loaded(const PastDayCurves &curves);

private:
    quint64 m_request = 0;
    int m_running = 0;
};
