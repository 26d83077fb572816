#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

// Runs call(i) for i in [0, calls) and prints the mean time of one call.
template <typename Call>
void MeasureMicros(const char *name, int calls, Call call)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        call(i);
    const double micros = timer.nsecsElapsed() / 1000.0 / calls;
    std::printf("%-44s %8d calls %12.3f us/call\n", name, calls, micros);
}

#ifndef _WIN32
// User plus system CPU time of this process so far, all its threads. POSIX
// only, as are the fake meters of the benchmarks that use it; the header
// itself stays usable elsewhere.
inline double ProcessCpuMsecs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}
#endif

struct Spread {
    double median = 0;
    double p95 = 0;
};

// Median (middle two averaged) and nearest-rank 95th percentile.
inline Spread SpreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    spread.p95 = values[std::max<std::size_t>(rank, 1) - 1];
    return spread;
}

// The worst lateness of a GUI probe timer, its tick, and the ticks over 16 ms.
// The value at `fraction` of the sorted values (0.99: p99), 0 for none.
inline double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    return values[at];
}

struct Stall {
    double worst = 0;
    std::size_t at = 0;
    int over = 0;
};

inline Stall StallOf(const std::vector<double> &late)
{
    Stall stall;
    for (std::size_t i = 0; i < late.size(); ++i) {
        if (late[i] > stall.worst) {
            stall.worst = late[i];
            stall.at = i;
        }
        stall.over += late[i] > 16 ? 1 : 0;
    }
    return stall;
}

inline void PrintSpreadHeader(const char *unit)
{
    const std::string median = std::string("median ") + unit;
    const std::string p95 = std::string("p95 ") + unit;
    std::printf("%-48s %6s %12s %12s\n", "operation", "runs", median.c_str(), p95.c_str());
}

inline void PrintSpread(const char *name, const std::vector<double> &values)
{
    const Spread spread = SpreadOf(values);
    std::printf("%-48s %6zu %12.2f %12.2f\n", name, values.size(), spread.median, spread.p95);
}

// Times each call(i), i in [0, runs), on its own and prints the median and
// p95 in microseconds.
template <typename Call>
std::vector<double> MeasureSpreadMicros(const char *name, int runs, Call call)
{
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(runs));
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        call(i);
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    PrintSpread(name, micros);
    return micros;
}
