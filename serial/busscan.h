#pragma once

#include "serial/meterendpoint.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QThread;
class BusScanWorker;

// What a scan tries: on one line (a serial port, or a TCP gateway with its
// framing), every baud rate (serial only) x every address x every profile.
struct BusScanSettings {
    // kind, device, tcpPort; its baud rate, address and profile are not used.
    MeterEndpoint line;
    QList<int> baudRates{9600};
    int firstAddress = 1;
    int lastAddress = 247;
    // Profile ids; empty: every profile that has a probe.
    QStringList profiles;
    // What a meter may take to start its reply, on top of the wire time.
    int turnaroundMs = 25;
    // A Modbus device that serves a read function answers every read of it,
    // with its data or an exception, so after silence to one probe read the
    // address's other reads of that function are not tried. Thorough tries
    // them anyway, for meters that stay silent to registers they lack.
    bool thorough = false;
    // A scan from the program refuses a line it polls. The command line runs
    // in a process of its own, whose registry is empty; the system refuses it
    // a port another process holds.
    bool refusePolledLine = true;
};

// A meter that answered a profile's probe read with a plausible value.
struct BusScanFinding {
    // The line as scanned, with the meter's address, baud rate and profile.
    MeterEndpoint endpoint;
    double probe = 0; // the probe quantity as the profile decodes it
};
Q_DECLARE_METATYPE(BusScanFinding)

// A read reply's bytes for `count` registers: address, function, byte count, data, CRC.
constexpr int ReadReplyBytes(int count)
{
    return 5 + 2 * count;
}
// How long a serial probe read waits: the request's and the reply's bytes on
// the wire at 10 bits a byte (8N1), plus the meter's turnaround. Until the
// reply's first byte has come, only that byte is waited for (replyBytes 1):
// a silent address costs the request, one character and the turnaround.
int ScanReplyTimeoutMs(int baudRate, int requestBytes, int replyBytes, int turnaroundMs);
// A gateway's line speed is unknown: a fixed wait.
constexpr int kScanTcpReplyTimeoutMs = 100;

// A bus scan, run in a thread of its own: each probe read ends when its reply
// is complete or its timeout has passed, nothing sleeps. At an address the
// profiles' probe reads are tried in the registry's order (profiles with the
// same probe read share one exchange), and the first profile whose decoded
// probe value falls in its range names the meter; the address is then done,
// at the other baud rates too. An exception or a probe value out of range
// moves on to the next probe read; silence, to the next read of another
// function (see thorough). Signals arrive in the BusScan's thread.
class BusScan : public QObject {
    Q_OBJECT
public:
    explicit BusScan(QObject *parent = nullptr);
    // Stops a scan still running and waits for its thread (which only closes the line).
    ~BusScan() override;

    // False, with the reason in error, when the scan is refused before it
    // starts: one is running, the line is polled by the program, the range or
    // a baud rate is unusable, a profile is unknown or has no probe, or no
    // profile has one. Otherwise Finished follows, whatever happens.
    bool Start(const BusScanSettings &settings, QString &error);
    // Ends the scan at once; Finished(true, ...) follows. From the BusScan's thread.
    void Stop();
    [[nodiscard]] bool IsRunning() const { return m_running; }

    // The pairs of address and baud rate the running scan tries.
    [[nodiscard]] int Steps() const { return m_steps; }

    BusScan(const BusScan &) = delete;
    BusScan &operator=(const BusScan &) = delete;

Q_SIGNALS:
    // The address and baud rate (0 on TCP) now tried; step counts from 1 to Steps().
    void Progress(int address, int baudRate, int step);
    void Found(const BusScanFinding &finding);
    // error: why the line could not be used (empty when it could).
    void Finished(bool stopped, const QString &error);

private:
    friend class BusScanWorker;
    // The worker's end, in this object's thread.
    void Ended(bool stopped, const QString &error);
    void JoinThread();

    QThread *m_thread = nullptr;
    BusScanWorker *m_worker = nullptr; // lives in m_thread
    std::atomic<bool> m_stop{false};
    bool m_running = false;
    int m_steps = 0;
};

// Whether the program has a meter open on that line (its LineName()).
bool LinePolled(const MeterEndpoint &line);
