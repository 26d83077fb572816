#include "serial/porteventdispatcher.h"

#include <QCoreApplication>
#include <QVarLengthArray>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What to poll for, and what activates the notifier: a hang-up or an error
// is news to a reader or writer, whose next call reports it.
void EventsOf(QSocketNotifier::Type type, short &events, short &wakes)
{
    switch (type) {
    case QSocketNotifier::Read:
        events = POLLIN;
        wakes = POLLIN | POLLHUP | POLLERR;
        return;
    case QSocketNotifier::Write:
        events = POLLOUT;
        wakes = POLLOUT | POLLHUP | POLLERR;
        return;
    case QSocketNotifier::Exception:
        events = POLLPRI;
        wakes = POLLPRI;
        return;
    }
    events = 0;
    wakes = 0;
}

} // namespace

PortEventDispatcher::PortEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        qWarning("PortEventDispatcher: no eventfd (%d)", errno);
}

PortEventDispatcher::~PortEventDispatcher()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool PortEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents(nullptr, 0);

    const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool notifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // What the posted events posted again is announced by a wake-up, as is an interrupt.
    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted;
    if (wait)
        emit aboutToBlock();
    if (m_interrupted)
        return false;

    // Small and on the stack: a port thread watches one or two descriptors.
    QVarLengthArray<pollfd, 8> fds;
    QVarLengthArray<Watched, 8> polled;
    fds.append({m_wakeFd, POLLIN, 0});
    if (notifiers) {
        for (const Watched &watched : m_notifiers) {
            polled.append(watched);
            fds.append({watched.fd, watched.events, 0});
        }
    }

    timespec timeout{0, 0};
    timespec *bound = &timeout;
    if (wait) {
        const std::int64_t due = timers ? NextDue() : kNever;
        if (due == kNever) {
            bound = nullptr;
        } else {
            const std::int64_t left = std::max<std::int64_t>(0, due - NowNs());
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
        }
    }

    int events = 0;
    const int ready = ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()), bound, nullptr);
    if (ready < 0 && errno != EINTR)
        qWarning("PortEventDispatcher: ppoll failed (%d)", errno);
    if (ready > 0) {
        if (fds[0].revents & POLLIN) {
            DrainWakeUps();
            ++events;
        }
        QVarLengthArray<QSocketNotifier *, 8> activated;
        for (int i = 0; i < polled.size(); ++i) {
            const short revents = fds[i + 1].revents;
            if (revents & POLLNVAL) {
                qWarning("PortEventDispatcher: descriptor %d is not open, its notifier disabled", fds[i + 1].fd);
                polled[i].notifier->setEnabled(false);
            } else if (revents & polled[i].wakes) {
                activated.append(polled[i].notifier);
            }
        }
        for (QSocketNotifier *notifier : activated) {
            // An earlier one's handler may have disabled or deleted it.
            if (!Registered(notifier))
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
            ++events;
        }
    }
    if (timers)
        events += ActivateTimers();
    return events > 0;
}

int PortEventDispatcher::ActivateTimers()
{
    const std::int64_t now = NowNs();
    QVarLengthArray<int, 8> due;
    for (const Timer &timer : m_timers) {
        if (timer.due <= now && !timer.firing)
            due.append(timer.id);
    }
    int delivered = 0;
    for (const int id : due) {
        // Handlers register and unregister timers: each is looked up again,
        // and an id stopped and started again meanwhile is not due yet.
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer &t) { return t.id == id; });
        if (it == m_timers.end() || it->due > now)
            continue;
        const std::int64_t interval = static_cast<std::int64_t>(it->interval) * kNsPerMs;
        it->due += interval;
        if (it->due <= now)
            it->due = now + interval;
        it->firing = true;
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++delivered;
        it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer &t) { return t.id == id; });
        if (it != m_timers.end())
            it->firing = false;
    }
    return delivered;
}

bool PortEventDispatcher::Registered(const QSocketNotifier *notifier) const
{
    return std::any_of(m_notifiers.begin(), m_notifiers.end(),
                       [notifier](const Watched &watched) { return watched.notifier == notifier; });
}

std::int64_t PortEventDispatcher::NextDue() const
{
    std::int64_t next = kNever;
    for (const Timer &timer : m_timers) {
        if (!timer.firing)
            next = std::min(next, timer.due);
    }
    return next;
}

void PortEventDispatcher::DrainWakeUps()
{
    // Cleared after the read: a wake-up that finds it still set is seen by
    // the posted events sent at the start of the next turn.
    eventfd_t count = 0;
    (void)::eventfd_read(m_wakeFd, &count);
    m_wakeUpPending = false;
}

bool PortEventDispatcher::hasPendingEvents()
{
    return m_wakeUpPending.load();
}

void PortEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    if (Registered(notifier))
        return;
    Watched watched{notifier, static_cast<int>(notifier->socket()), 0, 0};
    EventsOf(notifier->type(), watched.events, watched.wakes);
    m_notifiers.push_back(watched);
}

void PortEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    m_notifiers.erase(std::remove_if(m_notifiers.begin(), m_notifiers.end(),
                                     [notifier](const Watched &watched) { return watched.notifier == notifier; }),
                      m_notifiers.end());
}

void PortEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    const std::int64_t due = NowNs() + static_cast<std::int64_t>(std::max(interval, 0)) * kNsPerMs;
    m_timers.push_back({timerId, std::max(interval, 0), timerType, object, due, false});
}

bool PortEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (it == m_timers.end())
        return false;
    m_timers.erase(it);
    return true;
}

bool PortEventDispatcher::unregisterTimers(QObject *object)
{
    const auto end = std::remove_if(m_timers.begin(), m_timers.end(), [object](const Timer &t) { return t.object == object; });
    const bool any = end != m_timers.end();
    m_timers.erase(end, m_timers.end());
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> PortEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> timers;
    for (const Timer &timer : m_timers) {
        if (timer.object == object)
            timers.append(TimerInfo(timer.id, timer.interval, timer.type));
    }
    return timers;
}

int PortEventDispatcher::remainingTime(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (it == m_timers.end())
        return -1;
    const std::int64_t left = std::max<std::int64_t>(0, it->due - NowNs());
    return static_cast<int>((left + kNsPerMs - 1) / kNsPerMs);
}

void PortEventDispatcher::wakeUp()
{
    if (!m_wakeUpPending.exchange(true))
        (void)::eventfd_write(m_wakeFd, 1);
}

void PortEventDispatcher::interrupt()
{
    m_interrupted = true;
    wakeUp();
}

void PortEventDispatcher::flush() {}
