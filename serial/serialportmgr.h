#pragma once

#include "data/meterreading.h"
#include "data/realtimedatamgr.h"
#include "profiles/meterprofile.h"
#include "serial/exchange.h"
#include "serial/linestats.h"
#include "serial/meterendpoint.h"
#include "serial/pollingstatistics.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class PollingCycle;
class QThread;
class QTimer;
class Request;
class Response;
class SerialPortOperator;

// The registry of open meters (by meter name, plain string order; see
// MeterEndpoint::MeterName), the lines they are on (meters on one line share
// its port and queue), the current meter, and the polling thread whose cycle
// reads every open meter every 5000 ms. The registry lock is held only to
// read or change the map, never across I/O; lines are shared, so a cycle or
// a caller holding one keeps it alive while it is closed under it. The
// operations named "Port" take meter names, which for a serial meter at the
// default address are its port name.
class SerialPortMgr : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollingIntervalMs = 5000;

    using OpenCallback = std::function<void(bool opened, const QString &error)>;

    static SerialPortMgr *GetInstance();

    // A meter on the line it names, one exchange at a time with the line's
    // other meters.
    struct Meter {
        QString name;
        QString alias;
        MeterEndpoint endpoint;
        std::shared_ptr<SerialPortOperator> line;
        // The endpoint's profile, resolved when the meter was opened.
        std::shared_ptr<const MeterProfile> profile;
        // Which open of the program this is: a reopened meter is planned afresh.
        quint64 opening = 0;
    };

    // Opens the meter (or reopens a registered one) on its line. A line is
    // opened once, however many meters ask for it meanwhile: each joins the
    // open under way and is told its result; an open line is joined as it
    // is, a closed one reopened. A registered meter alone on its open line
    // reopens it (a new baud rate); one sharing it leaves the line alone.
    // done runs in context's thread once the meter is registered, or the
    // line has failed, or the endpoint names a profile the program does not
    // know. A meter registered while polling is on is read at once.
    void OpenMeterAsync(const MeterEndpoint &endpoint, const QString &alias, QObject *context, OpenCallback done);
    void OpenPortAsync(const QString &portName, const QString &alias, int baudRate, QObject *context,
                       OpenCallback done);
    // Blocking forms for tools and tests: they run the caller's event loop
    // until the open has ended.
    bool OpenMeter(const MeterEndpoint &endpoint, const QString &alias);
    bool OpenPort(const QString &portName, const QString &alias, int baudRate);
    bool ClosePort(const QString &portName);
    [[nodiscard]] bool HasPort(const QString &portName) const;
    // The meter's status and alarms (when read) in the realtime store, unless
    // it has been closed: false then. Atomic with ClosePort, which removes them.
    bool StoreMeterState(const QString &meterName, const MeterStatus &status,
                         const std::optional<AlarmFlags> &alarms);

    bool SetCurrentPort(const QString &portName);
    [[nodiscard]] QString GetCurrentPort() const;
    bool SetCurrentPortByAlias(const QString &alias);
    [[nodiscard]] QString GetCurrentAlias() const;
    QStringList GetAliasList();

    // The line of the meter, or null.
    [[nodiscard]] std::shared_ptr<SerialPortOperator> GetOperator(const QString &meterName) const;
    [[nodiscard]] QList<Meter> GetMeters() const;
    // The profile the meter was opened with, or null when it is not open.
    [[nodiscard]] std::shared_ptr<const MeterProfile> GetProfile(const QString &meterName) const;
    // Meter name -> alias, in registry order.
    [[nodiscard]] QMap<QString, QString> GetMeterAliases() const;
    // The state of the meter's line; Closed for a meter not registered.
    [[nodiscard]] LineStatus LineStatusOf(const QString &meterName) const;
    // The meter's exchange counters since its line was opened (zero for a
    // meter not registered); safe from any thread, never waits for I/O.
    [[nodiscard]] ::MeterStatistics MeterStatistics(const QString &meterName) const;
    [[nodiscard]] ExchangeCounters MeterCounters(const QString &meterName) const;

    // Queues a request on the current port; done runs in context's thread.
    // False, and done not called, when there is no current port.
    bool SubmitRequest(const Request &request, QObject *context, std::function<void(ExchangeResult)> done);
    // Blocking exchange on the current port, for tools and tests; Closed
    // at once when there is no current port.
    ExchangeResult ExchangeNow(const Request &request);

    // Starts or stops the polling timer. Tests and tools that run the cycle
    // themselves stop it.
    void SetPollingEnabled(bool enabled);
    // Starts one polling cycle now, in the polling thread; its end is
    // PollingCycleFinished.
    void PollNow();
    [[nodiscard]] bool IsPollingEnabled() const { return m_pollingEnabled.load(); }
    // Between the two, SerialPortChange is held back and comes once at the
    // end if anything changed: meters opened together reload the views once.
    // Calls nest.
    void HoldChanges();
    void ReleaseChanges();
    [[nodiscard]] PollingStatistics GetPollingStatistics() const;
    // Stops polling and closes every port: a cycle in flight is dropped whole
    // (its readings go to meter.db only at its end). The application
    // object's end calls it; the service calls it before closing meter.db.
    static void Shutdown();
    // The period the polling timer runs at, ms.
    [[nodiscard]] int PollingPeriodMs() const;

    SerialPortMgr(const SerialPortMgr &) = delete;
    SerialPortMgr &operator=(const SerialPortMgr &) = delete;

Q_SIGNALS:
    void SerialPortChange();
    // Emitted in the polling thread when every meter of a cycle is done and
    // the cycle's readings are written to meter.db.
    void PollingCycleFinished();
    // Emitted in the polling thread with each meter's readings of a cycle,
    // once they are in the realtime store; meter.db takes them at the
    // cycle's end.
    void MeterPolled(const MeterReading &reading);

public Q_SLOTS:
    // Starts a polling cycle; runs in the polling thread.
    void OnTimeout();

private:
    SerialPortMgr();
    // Puts the meter in the registry with its curves and makes it current.
    void Register(Meter meter);
    // A line by its kind and name, as long as a meter, a cycle or an open holds it.
    using LineKey = std::pair<LineKind, QString>;
    struct Joiner {
        Meter meter;
        bool known = false; // registered before this open
        OpenCallback tell;
    };
    struct Line {
        std::weak_ptr<SerialPortOperator> line;
        // The meters waiting for the open under way; empty when none runs.
        std::vector<Joiner> waiting;
    };
    static LineKey LineKeyOf(const MeterEndpoint &endpoint);
    // Registers or fails every meter that waited for the line's open.
    void LineOpened(const LineKey &key, bool opened, const QString &error);
    [[nodiscard]] bool CurrentMeter(Meter &meter) const;

    // SerialPortChange, or a note of it while changes are held.
    void Changed();

    QMap<QString, Meter> m_registry; // guarded by m_registryMutex
    std::map<LineKey, Line> m_lines;  // guarded by m_registryMutex
    quint64 m_openings = 0;           // guarded by m_registryMutex
    int m_changeHolds = 0;            // guarded by m_registryMutex
    bool m_changeHeld = false;        // guarded by m_registryMutex
    mutable std::mutex m_registryMutex;
    std::atomic<bool> m_pollingEnabled{true};
    mutable std::mutex m_currentMutex;
    QString m_currentPort;
    QThread *m_pollingThread = nullptr;
    QTimer *m_pollingTimer = nullptr;
    PollingCycle *m_polling = nullptr; // lives in the polling thread
};
