#pragma once

#include "serial/exchange.h"
#include "serial/linestats.h"
#include "serial/meterendpoint.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QThread;
class Request;
class Response;
class SerialLink;
class SerialPortThread;

// The connection to one meter line: owns its port thread, in which the
// line's link does every read and write, one exchange at a time. Callers in
// any thread queue requests and get the results back as callbacks in the
// thread of a context object of theirs; nothing here waits for the meter
// except the blocking wrappers kept for tools and tests.
class SerialPortOperator : public QObject {
    Q_OBJECT

public:
    // Generous: a slow adapter may take long to open, and reporting a late
    // success as a failure would destroy an open port.
    static constexpr int kOpenTimeoutMs = 5000;

    using OpenCallback = std::function<void(bool opened, const QString &error)>;
    using ResultCallback = std::function<void(ExchangeResult)>;
    using JobCallback = std::function<void(std::vector<ExchangeResult>)>;

    explicit SerialPortOperator(QObject *parent = nullptr);
    ~SerialPortOperator() override;

    // Opens (or reopens) the line: a serial port at 8N1 or a TCP gateway;
    // done runs in context's thread (dropped if context is gone by then).
    void OpenAsync(const MeterEndpoint &endpoint, const QString &alias, QObject *context, OpenCallback done);
    // Closes the port; what is queued ends as Closed.
    void Close();
    // Queues one request, or several run back to back; done runs in
    // context's thread.
    void Submit(const Request &request, QObject *context, ResultCallback done, int address = kMeterAddress);
    void SubmitJob(std::vector<QueuedRequest> requests, bool stopAfterSilence, QObject *context, JobCallback done);

    // Blocking forms for tools and tests; never call them from the GUI thread.
    bool Open(const MeterEndpoint &endpoint, const QString &alias);
    bool Open(const QString &portName, const QString &alias, int baudRate);
    ExchangeResult ExchangeNow(const Request &request, int address = kMeterAddress);

    [[nodiscard]] QString GetPortName() const;
    [[nodiscard]] QString GetAlias() const;
    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] int ReplyTimeoutMs() const;
    [[nodiscard]] LineStatus Status() const;
    // The exchange counters of the meter at that address, since the line was opened.
    [[nodiscard]] ExchangeCounters Counters(int address) const;
    // The line's own object.
    [[nodiscard]] SerialLink *Link() const { return m_link; }

    SerialPortOperator(const SerialPortOperator &) = delete;
    SerialPortOperator &operator=(const SerialPortOperator &) = delete;

private:
    // Runs f in the port thread.
    void InPortThread(std::function<void()> f);

    SerialPortThread *m_thread = nullptr;
    SerialLink *m_link = nullptr;
    mutable std::mutex m_namesMutex; // guards m_portName, m_alias
    QString m_portName;
    QString m_alias;
};
