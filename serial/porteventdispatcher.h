#pragma once

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <vector>

// The event loop of a port thread on Linux: one ppoll over its few socket
// notifiers and a wake-up eventfd, timers to the nanosecond. A port thread
// turns its loop several times per exchange; the default dispatcher's glib
// context costs more per turn than the exchange's own work, and wakes the
// loop once more each time a notifier is enabled or disabled.
//
// Every timer type is kept as precise. Everything but wakeUp and interrupt
// runs in the thread the dispatcher belongs to.
class PortEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit PortEventDispatcher(QObject *parent = nullptr);
    ~PortEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    [[nodiscard]] QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;
    void flush() override;

    PortEventDispatcher(const PortEventDispatcher &) = delete;
    PortEventDispatcher &operator=(const PortEventDispatcher &) = delete;

private:
    struct Timer {
        int id;
        int interval; // ms
        Qt::TimerType type;
        QObject *object;
        std::int64_t due; // steady clock, ns
        bool firing;      // its event is being delivered
    };

    struct Watched {
        QSocketNotifier *notifier;
        int fd;
        short events; // for poll
        short wakes;  // the revents that activate it
    };

    // Delivers the timers due now, each once; how many.
    int ActivateTimers();
    [[nodiscard]] bool Registered(const QSocketNotifier *notifier) const;
    [[nodiscard]] std::int64_t NextDue() const;
    void DrainWakeUps();

    std::vector<Timer> m_timers;
    std::vector<Watched> m_notifiers;
    int m_wakeFd = -1;
    std::atomic<bool> m_wakeUpPending{false};
    std::atomic<bool> m_interrupted{false};
};
