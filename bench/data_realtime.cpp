// Cost of the realtime store's operations on a full series (20001 points).
#include "data/realtimedatamgr.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

const QString kKey = QStringLiteral("COM1_V");
constexpr qint64 kT0 = Q_INT64_C(1700000000000);
constexpr qint64 kStep = 5000;

template <typename Call>
void Measure(const char *name, int calls, Call call)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        call(i);
    const double micros = timer.nsecsElapsed() / 1000.0 / calls;
    std::printf("%-42s %8d calls %12.3f us/call\n", name, calls, micros);
}

} // namespace

int main()
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->AddSeries(kKey);
    qint64 next = kT0;
    for (int i = 0; i < RealtimeDataMgr::kMaxPoints; ++i, next += kStep)
        store->AppendPoint(kKey, 220.0 + (i % 17), next);

    Measure("AppendPoint (full series)", 1000000, [&](int i) {
        store->AppendPoint(kKey, 220.0 + (i % 17), next);
        next += kStep;
    });

    const qint64 first = next - qint64(RealtimeDataMgr::kMaxPoints) * kStep;
    const qint64 last = next;
    std::size_t sink = 0;
    Measure("GetPoints, no reduction (20001 points)", 2000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, first, last, false, points);
        sink += points.size();
    });
    Measure("GetPoints, reduced (20001 points)", 2000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, first, last, true, points);
        sink += points.size();
    });
    Measure("GetPoints, no reduction (last hour)", 20000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, last - 3600000, last, false, points);
        sink += points.size();
    });
    double maximum = 0;
    Measure("GetMaxInRange (20001 points)", 20000, [&](int) {
        store->GetMaxInRange(kKey, first, last, maximum);
        sink += static_cast<std::size_t>(maximum);
    });
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
