#include "ui/pastdayloader.h"

#include "data/readinghistory.h"
#include "ui/curvewindow.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>

#include <deque>

namespace {

QList<TimePoint> Thinned(const QList<TimePoint> &points)
{
    if (points.size() <= kMaxDrawnPoints)
        return points;
    const std::deque<TimePoint> run(points.cbegin(), points.cend());
    return ReduceToWindowExtremes(run, 0, run.size());
}

} // namespace

PastDayCurves ReadPastDay(const QString &meter, const QDate &first, const QDate &last, qint64 nowMsecs)
{
    PastDayCurves curves;
    curves.meter = meter;
    curves.date = first;
    curves.readIn = QThread::currentThread();
    HistoryRange range;
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
        const CurveWindow window = DayWindow(day);
        if (!ReadHistory(meter, window.start, window.end, nowMsecs, range))
            return curves;
        if (!range.raw.isEmpty() || !range.tenMinute.isEmpty()) {
            curves.date = day;
            break;
        }
    }
    // With no day found the range is the last day's, empty.
    curves.ok = true;
    curves.voltage = Thinned(CurvePoints(range, Quantity::Voltage));
    curves.current = Thinned(CurvePoints(range, Quantity::Current));
    curves.power = Thinned(CurvePoints(range, Quantity::Power));
    return curves;
}

PastDayLoader::PastDayLoader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PastDayCurves>();
}

void PastDayLoader::Load(const QString &meter, const QDate &first, const QDate &last)
{
    const quint64 request = ++m_request;
    auto *watcher = new QFutureWatcher<PastDayCurves>(this);
    connect(watcher, &QFutureWatcher<PastDayCurves>::finished, this, [this, watcher, request] {
        --m_running;
        watcher->deleteLater();
        if (request == m_request)
            Q_EMIT Loaded(watcher->result());
    });
    ++m_running;
    watcher->setFuture(QtConcurrent::run(ReadPastDay, meter, first, last, QDateTime::currentMSecsSinceEpoch()));
}

void PastDayLoader::Cancel()
{
    ++m_request;
}
