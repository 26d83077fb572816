// Cost of the realtime store's operations on a full series (20001 points).
#include "data/realtimedatamgr.h"
#include "data_measure.h"

#include <cstdio>

namespace {

const QString kKey = QStringLiteral("COM1_V");
constexpr qint64 kT0 = Q_INT64_C(1700000000000);
constexpr qint64 kStep = 5000;

} // namespace

int main()
{
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    store->AddSeries(kKey);
    qint64 next = kT0;
    for (int i = 0; i < RealtimeDataMgr::kMaxPoints; ++i, next += kStep)
        store->AppendPoint(kKey, 220.0 + (i % 17), next);

    MeasureMicros("AppendPoint (full series)", 1000000, [&](int i) {
        store->AppendPoint(kKey, 220.0 + (i % 17), next);
        next += kStep;
    });

    const qint64 first = next - qint64(RealtimeDataMgr::kMaxPoints) * kStep;
    const qint64 last = next;
    std::size_t sink = 0;
    MeasureMicros("GetPoints, no reduction (20001 points)", 2000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, first, last, false, points);
        sink += points.size();
    });
    MeasureMicros("GetPoints, reduced (20001 points)", 2000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, first, last, true, points);
        sink += points.size();
    });
    MeasureMicros("GetPoints, no reduction (last hour)", 20000, [&](int) {
        QList<TimePoint> points;
        store->GetPoints(kKey, last - 3600000, last, false, points);
        sink += points.size();
    });
    double maximum = 0;
    MeasureMicros("GetMaxInRange (20001 points)", 20000, [&](int) {
        store->GetMaxInRange(kKey, first, last, maximum);
        sink += static_cast<std::size_t>(maximum);
    });
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
