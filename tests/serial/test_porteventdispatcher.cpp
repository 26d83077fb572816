// The port threads' own event loop keeps what Qt's promises to the objects
// living there: timers never fire early nor twice for one start, a notifier
// switched off by another's handler is not activated, posted calls from
// other threads all arrive in order, and quit ends the loop.
#include "base/queuedcall.h"
#include "serial/serialportthread.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A port thread running; Run executes f there and waits for it.
class RunningThread {
public:
    RunningThread() { m_thread.start(); }
    ~RunningThread()
    {
        m_thread.quit();
        m_thread.WaitFinished();
    }
    void Run(std::function<void()> f)
    {
        std::promise<void> done;
        {
            // Qt's queue orders the call after what this thread wrote, under
            // a lock ThreadSanitizer can't see; this one it can.
            std::lock_guard<std::mutex> handoff(m_handoff);
            QueueCall(m_context, [&] {
                { std::lock_guard<std::mutex> taken(m_handoff); }
                f();
                done.set_value();
            });
        }
        done.get_future().wait();
    }
    // Waits, from this thread, until the port thread has run `check` true (bounded).
    bool WaitFor(std::function<bool()> check, int boundMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < boundMs) {
            bool met = false;
            Run([&] { met = check(); });
            if (met)
                return true;
            QThread::msleep(5);
        }
        return false;
    }
    SerialPortThread &Thread() { return m_thread; }

private:
    SerialPortThread m_thread;
    std::mutex m_handoff;
    QObject *m_context = MakeContext();
    QObject *MakeContext()
    {
        auto *context = new QObject;
        context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, context, &QObject::deleteLater);
        return context;
    }
};

} // namespace

class TestPortEventDispatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void portThreadsUseIt();
    void timersFireInOrderNeverEarly_data();
    void timersFireInOrderNeverEarly();
    void timerRestartedByAnotherWaitsItsNewInterval();
    void notifierSwitchedOffByAnotherIsNotActivated();
    void postedCallsFromOtherThreadsArriveInOrder();
    void quitEndsTheLoop();
};

void TestPortEventDispatcher::portThreadsUseIt()
{
    RunningThread running;
    const char *name = nullptr;
    running.Run([&] { name = QAbstractEventDispatcher::instance()->metaObject()->className(); });
    QCOMPARE(QByteArray(name), QByteArray("PortEventDispatcher"));
}

void TestPortEventDispatcher::timersFireInOrderNeverEarly_data()
{
    QTest::addColumn<std::vector<int>>("intervals");
    QTest::newRow("started in order") << std::vector<int>{5, 20, 40};
    QTest::newRow("started in reverse") << std::vector<int>{40, 20, 5};
    QTest::newRow("a zero timer first") << std::vector<int>{30, 0, 15};
}

void TestPortEventDispatcher::timersFireInOrderNeverEarly()
{
    QFETCH(std::vector<int>, intervals);
    RunningThread running;
    std::vector<std::unique_ptr<QTimer>> timers;
    std::vector<int> fired;         // intervals, as they fire
    std::vector<qint64> firedAtMs;  // since the start
    QElapsedTimer clock;
    running.Run([&] {
        clock.start();
        for (const int interval : intervals) {
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [&, interval] {
                fired.push_back(interval);
                firedAtMs.push_back(clock.elapsed());
            });
            timer->start(interval);
            timers.push_back(std::move(timer));
        }
    });
    QVERIFY(running.WaitFor([&] { return fired.size() == intervals.size(); }));
    // Single shots: none fires again.
    QThread::msleep(60);
    std::vector<int> order;
    std::vector<qint64> atMs;
    running.Run([&] {
        order = fired;
        atMs = firedAtMs;
        timers.clear();
    });
    std::vector<int> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(order, sorted);
    for (std::size_t i = 0; i < order.size(); ++i)
        QVERIFY2(atMs[i] >= order[i], QByteArray::number(atMs[i]));
}

// Qt hands a stopped timer's id to the next one started: a timer restarted
// while another's handler runs, though it was due in the same pass, must wait.
void TestPortEventDispatcher::timerRestartedByAnotherWaitsItsNewInterval()
{
    RunningThread running;
    QTimer *first = nullptr;
    QTimer *second = nullptr;
    QElapsedTimer sinceRestart;
    qint64 secondFiredAfterMs = -1;
    int secondFired = 0;
    running.Run([&] {
        first = new QTimer;
        second = new QTimer;
        for (QTimer *timer : {first, second}) {
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
        }
        QObject::connect(first, &QTimer::timeout, [&] {
            second->start(150);
            sinceRestart.start();
        });
        QObject::connect(second, &QTimer::timeout, [&] {
            ++secondFired;
            secondFiredAfterMs = sinceRestart.isValid() ? sinceRestart.elapsed() : -1;
        });
        first->start(10);
        second->start(10);
    });
    QVERIFY(running.WaitFor([&] { return secondFired > 0; }));
    QThread::msleep(200);
    int fires = 0;
    qint64 afterMs = -1;
    running.Run([&] {
        fires = secondFired;
        afterMs = secondFiredAfterMs;
        delete first;
        delete second;
    });
    QCOMPARE(fires, 1);
    QVERIFY2(afterMs >= 150, QByteArray::number(afterMs));
}

void TestPortEventDispatcher::notifierSwitchedOffByAnotherIsNotActivated()
{
    int pipes[2][2];
    QVERIFY(::pipe(pipes[0]) == 0 && ::pipe(pipes[1]) == 0);
    RunningThread running;
    QSocketNotifier *notifiers[2] = {nullptr, nullptr};
    int activated[2] = {0, 0};
    running.Run([&] {
        for (int i = 0; i < 2; ++i)
            notifiers[i] = new QSocketNotifier(pipes[i][0], QSocketNotifier::Read);
        // Whichever comes first switches the other off, as a port closing in
        // one handler takes its other notifiers with it.
        for (int i = 0; i < 2; ++i) {
            QObject::connect(notifiers[i], &QSocketNotifier::activated, [&, i] {
                ++activated[i];
                char byte;
                (void)::read(pipes[i][0], &byte, 1);
                notifiers[1 - i]->setEnabled(false);
            });
        }
    });
    // Both readable before the loop polls again: written from here while it waits.
    running.Run([&] {
        for (auto &pipe : pipes)
            (void)::write(pipe[1], "x", 1);
    });
    QVERIFY(running.WaitFor([&] { return activated[0] + activated[1] > 0; }));
    QThread::msleep(50);
    int activations = 0;
    running.Run([&] {
        activations = activated[0] + activated[1];
        delete notifiers[0];
        delete notifiers[1];
    });
    QCOMPARE(activations, 1);
    for (auto &pipe : pipes) {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
}

void TestPortEventDispatcher::postedCallsFromOtherThreadsArriveInOrder()
{
    constexpr int kPosters = 3;
    constexpr int kCalls = 2000;
    RunningThread running;
    QObject *context = nullptr;
    running.Run([&] { context = new QObject; });
    std::vector<std::vector<int>> seen(kPosters); // touched in the port thread only
    running.Run([] {}); // made before the port thread's first touch
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kCalls; ++i)
                QueueCall(context, [&seen, p, i] { seen[p].push_back(i); });
        });
    }
    for (std::thread &poster : posters)
        poster.join();
    QVERIFY(running.WaitFor([&] {
        std::size_t all = 0;
        for (const auto &calls : seen)
            all += calls.size();
        return all == static_cast<std::size_t>(kPosters * kCalls);
    }));
    std::vector<std::vector<int>> arrived;
    running.Run([&] {
        arrived = seen;
        delete context;
    });
    for (const auto &calls : arrived) {
        for (int i = 0; i < kCalls; ++i)
            QCOMPARE(calls[static_cast<std::size_t>(i)], i);
    }
}

void TestPortEventDispatcher::quitEndsTheLoop()
{
    SerialPortThread thread;
    QTimer *idle = nullptr; // the port thread's
    std::promise<void> armed;
    thread.start();
    // A long timer and nothing to do: only quit can end the wait.
    QueueCall(QAbstractEventDispatcher::instance(&thread), [&] {
        idle = new QTimer;
        idle->start(60000);
        QObject::connect(&thread, &QThread::finished, idle, [&] { delete idle; }, Qt::DirectConnection);
        armed.set_value();
    });
    armed.get_future().wait();
    thread.quit();
    QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(TestPortEventDispatcher)
#include "test_porteventdispatcher.moc"
