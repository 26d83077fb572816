#pragma once

// The GUI thread's time per event, for the benchmarks that look for its
// stalls: an application event filter that delivers the timed kinds of event
// itself (paints, update requests, layouts, timers, queued calls, exposes),
// so each one's own time is known. A widget's paint does not include its
// children's (they are painted after it); an update request includes every
// paint of the window it syncs and the flush to the screen.
// Set MAINWINDOW_EVENT_TIMES=<ms> to print, after the stall report, each
// event of at least that many milliseconds that began in a stalled tick.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QString>

#include <cstdio>
#include <vector>

#ifndef _WIN32
#include <time.h>
#endif

class EventTimes : public QObject {
public:
    struct Timed {
        qint64 startNs = 0;
        double ms = 0;
        double cpuMs = 0; // of this thread: less than ms when the thread was preempted
        int depth = 0;
        QString what;
    };

    EventTimes(const QElapsedTimer &clock, double leastMs) : m_clock(clock), m_leastNs(leastMs * 1e6) {}

    // The least time of an event printed, ms; 0 for none.
    static double Wanted() { return qEnvironmentVariable("MAINWINDOW_EVENT_TIMES").toDouble(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_leastNs <= 0 || m_delivering == event || !IsTimed(event->type()))
            return false;
        QEvent *outer = m_delivering;
        m_delivering = event;
        ++m_depth;
        // Named before: an event may delete its receiver.
        const char *className = watched->metaObject()->className();
        const char *parentName = watched->parent() ? watched->parent()->metaObject()->className() : nullptr;
        const int type = static_cast<int>(event->type());
        const qint64 start = m_clock.nsecsElapsed();
        const double cpuStart = ThreadCpuMs();
        QCoreApplication::sendEvent(watched, event);
        const double cpu = ThreadCpuMs() - cpuStart;
        const qint64 end = m_clock.nsecsElapsed();
        --m_depth;
        m_delivering = outer;
        if (end - start >= m_leastNs) {
            QString name = QString::fromLatin1(className);
            if (parentName)
                name += QStringLiteral(" in ") + QString::fromLatin1(parentName);
            name += QStringLiteral(" event ") + QString::number(type);
            m_timed.push_back({start, (end - start) / 1e6, cpu, m_depth, name});
        }
        return true;
    }

    // Each event timed that began in [endNs - windowNs, endNs].
    void PrintWithin(qint64 endNs, qint64 windowNs) const
    {
        for (const Timed &t : m_timed) {
            if (t.startNs > endNs || t.startNs < endNs - windowNs)
                continue;
            std::printf("    %*s%7.2f ms (CPU %5.2f)  at %8.3f s  %s\n", 2 * t.depth, "", t.ms, t.cpuMs,
                        t.startNs / 1e9, qPrintable(t.what));
        }
    }

private:
    static double ThreadCpuMs()
    {
#ifndef _WIN32
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
#else
        return 0;
#endif
    }

    static bool IsTimed(QEvent::Type type)
    {
        switch (type) {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::LayoutRequest:
        case QEvent::Timer:
        case QEvent::MetaCall:
        case QEvent::Expose:
        case QEvent::Resize:
        case QEvent::Show:
            return true;
        default:
            return false;
        }
    }

    const QElapsedTimer &m_clock;
    const qint64 m_leastNs;
    QEvent *m_delivering = nullptr;
    int m_depth = 0;
    std::vector<Timed> m_timed;
};
