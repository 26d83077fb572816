#pragma once

#include <QElapsedTimer>

#include <cstdio>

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
