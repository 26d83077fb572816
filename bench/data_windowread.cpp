// The window's reads of meter.db while the polling thread writes cycles of
// 250 meters: the energy bars' query timed on the application's thread (its
// own connection) and, for comparison, on another thread (the shared
// connection the writes go through), with the cycle writes' own times.
// Cycles come every 100 ms instead of 5 s, so a run meets many of them.
// Usage: bench_data_windowread [folder for the file] [seconds per reader, default 10]
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data_measure.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMeters = 250;
constexpr int kCycleMsecs = 100;
constexpr int kBarDays = 15;

QString MeterName(int i)
{
    return QStringLiteral("192.168.1.10:502#%1").arg(i + 1);
}

// A cycle's write as the polling cycle makes it: a reading and the day's
// energy of every meter, in one transaction.
bool WriteCycle(qint64 msecs, int today, int cycle)
{
    CycleWrites writes;
    for (int i = 0; i < kMeters; ++i) {
        ReadingRow row;
        row.msecs = msecs;
        row.voltage = 220.0 + i % 7;
        row.current = 1.0 + i % 3;
        row.power = 220.0 * row.current.value();
        row.energy = 100000 + cycle;
        writes.AddReading(MeterName(i), row);
        writes.SetDayEnergy(MeterName(i), today, 1000 + cycle);
    }
    return EnergyDbMgr::GetInstance()->WriteCycle(writes);
}

void Print(const char *name, const std::vector<double> &msecs)
{
    if (msecs.empty())
        return;
    const Spread spread = SpreadOf(msecs);
    const auto over = [&](double limit) {
        return static_cast<long>(std::count_if(msecs.begin(), msecs.end(), [&](double t) { return t > limit; }));
    };
    std::printf("%-44s %7zu %9.3f %9.3f %9.3f %9.3f %7ld %7ld\n", name, msecs.size(), spread.median, spread.p95,
                Percentile(msecs, 0.99), *std::max_element(msecs.begin(), msecs.end()), over(1.0), over(16.0));
}

// Bars' reads for the given time, one every millisecond, on the calling thread.
std::vector<double> ReadBars(int seconds, int today)
{
    std::vector<double> times;
    QMap<int, qint64> energies;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        QElapsedTimer timer;
        timer.start();
        EnergyDbMgr::GetInstance()->GetDayEnergies(MeterName(i % kMeters), today - kBarDays + 1, today, energies);
        times.push_back(timer.nsecsElapsed() / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    if (!dir.isValid())
        return 1;
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (db->Open(QFile::encodeName(dir.filePath(QStringLiteral("meter.db")))) != 0)
        return 1;
    const int today = EnergyDbMgr::CurrentDayNumber();
    // A year of day energies, as the bars find them.
    for (int day = today - 365; day < today; ++day) {
        CycleWrites writes;
        for (int i = 0; i < kMeters; ++i)
            writes.SetDayEnergy(MeterName(i), day, 5000 + day % 100);
        if (!db->WriteCycle(writes))
            return 1;
    }
    std::printf("folder %s, sqlite %s, %d meters, a cycle's write every %d ms\n\n",
                qPrintable(QDir::toNativeSeparators(dir.path())), sqlite3_libversion(), kMeters, kCycleMsecs);

    std::atomic<bool> stop{false};
    std::mutex writeMutex;
    std::vector<double> writeTimes;
    int failed = 0;
    std::thread writer([&] {
        qint64 msecs = QDateTime::currentMSecsSinceEpoch();
        for (int cycle = 0; !stop.load(); ++cycle) {
            QElapsedTimer timer;
            timer.start();
            const bool ok = WriteCycle(msecs += 5000, today, cycle);
            const double took = timer.nsecsElapsed() / 1e6;
            {
                std::lock_guard<std::mutex> lock(writeMutex);
                if (ok)
                    writeTimes.push_back(took);
                else
                    ++failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMsecs));
        }
    });

    const std::vector<double> window = ReadBars(seconds, today);
    std::vector<double> shared;
    std::thread other([&] { shared = ReadBars(seconds, today); });
    other.join();
    stop = true;
    writer.join();

    std::printf("%-44s %7s %9s %9s %9s %9s %7s %7s\n", "ms", "count", "median", "p95", "p99", "max", ">1 ms",
                ">16 ms");
    Print("a cycle's write of 250 meters", writeTimes);
    Print("bars' read, application's thread", window);
    Print("bars' read, another thread (shared)", shared);
    std::printf("\nfailed cycle writes: %d\n", failed);
    db->Close();
    return failed == 0 ? 0 : 1;
}
