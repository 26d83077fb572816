#pragma once

#include "fakemeterfaults.h"
#include "fakemeterregisters.h"
#include "fakemeterserver.h"
#include "modbusrequestparser.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A single-phase meter on Modbus device address 2 (SetAddress() changes it),
// served on a pseudo-terminal, a real serial device or a loopback TCP port;
// FakeBus (fakebus.h) puts several on one line. State and faults may be
// changed from any thread while it serves. Energy and working time advance
// with the time scale (0, the default, freezes them): energy by the power
// reading, working time one count per minute.
class FakeMeter {
public:
    // The address a meter has until SetAddress().
    static constexpr std::uint8_t kAddress = 2;

    FakeMeter();
    ~FakeMeter();

    // Requests to other addresses are not this meter's: it neither answers nor counts them.
    void SetAddress(std::uint8_t address);
    [[nodiscard]] std::uint8_t Address() const;

    // Creates a raw pseudo-terminal and serves its master side; PortPath() is
    // the slave's path, which a serial port client opens.
    bool OpenPty();
    // Serves a real serial device at 8N1.
    bool OpenDevice(const QString &path, int baudRate);
    [[nodiscard]] QString PortPath() const { return m_line.PortPath(); }
    // The baud rate the line is set to now (on a pty: as the client set it), 0 if unknown.
    [[nodiscard]] int LineBaudRate() const { return m_line.LineBaudRate(); }
    // Stops serving and closes the line. On a pty the client sees a hang-up,
    // like a USB adapter pulled out.
    void Close();

    // Serves 127.0.0.1:port (0: any free port) to one client at a time, besides
    // any line. In Modbus TCP framing the CRC faults have nothing to act on.
    bool ListenTcp(quint16 port, FakeMeterFraming framing);
    // The port listened on, 0 when not listening.
    [[nodiscard]] quint16 TcpPort() const { return m_tcp.Port(); }
    // Closes the client's connection, as a gateway losing its link would; the
    // port keeps listening for the next one.
    void DropTcpConnections() { m_tcp.DropConnections(); }
    // Closes the connection and the port until the next ListenTcp().
    void StopListening() { m_tcp.Stop(); }

    // Feeds received bytes to the request parser and gives the replies due,
    // faults of content applied (silence, CRC, write echo) but no timing.
    QList<QByteArray> HandleBytes(const QByteArray &bytes);

    // The model it plays, "default" until set: its registers, read function
    // (the other read function gets exception 01, but goes unanswered and
    // uncounted by the program's own meter, the one with thresholds, as it
    // always did) and, for "default" alone, thresholds and clears. May change
    // while serving.
    void SetProfile(const MeterProfile &profile);
    [[nodiscard]] MeterProfile Profile() const;
    // False: a read of more than one value's registers (the threshold block
    // excepted) is refused with exception 03, as meters without block reads do.
    void SetBlockReads(bool allowed);
    // Nonzero: requests that came on a line set to another baud rate go
    // unanswered and uncounted, as on a real line they would be noise. Off a
    // line (TCP, HandleBytes) there is no baud rate to check.
    void SetRequiredBaudRate(int baud);

    void SetVoltage(double volts);
    void SetCurrent(double amperes);
    void SetPower(double watts);
    void SetEnergy(std::int32_t count);
    void SetWorkTime(std::uint16_t count);
    void SetTemperature(int degrees);
    void SetPowerFactor(double factor);
    void SetFrequency(double hertz);
    void SetTimeScale(double scale);
    void SetThresholds(const FakeMeterThresholds &thresholds);

    [[nodiscard]] std::int32_t Energy();
    [[nodiscard]] std::uint16_t WorkTime();
    [[nodiscard]] FakeMeterThresholds Thresholds() const;
    // Bits of the alarm register for the present state.
    [[nodiscard]] std::uint8_t AlarmBits();

    void SetReplyDelay(int ms);
    // Each reply written in `pieces` writes, `gapMs` apart.
    void SetReplyPieces(int pieces, int gapMs);
    void SetSilent(bool silent);
    // Requests starting at this register get no reply.
    void SetSilentRegister(std::uint16_t firstRegister, bool silent);
    void SetCorruptCrc(bool corrupt);
    // Acknowledge writes with the standard 8-byte echo instead of the meter's 7 bytes.
    void SetStandardWriteEcho(bool echo);
    void ClearFaults();
    // Another device on the line or connection sending without pause (fakeflood.h).
    void SetFlood(const FakeFloodSettings &flood);
    // While set, the hook decides every reply's fault instead of the settings
    // above; an empty hook restores them.
    void SetFaultHook(FakeMeterFaultHook hook);

    // Remembers the value of every read of one or two registers it answers
    // (two registers as low word | high word << 16), exception and silence
    // excepted, so a test can tell which values the meter really reported.
    void SetRecordReads(bool record);
    [[nodiscard]] std::vector<std::uint32_t> ValuesReported(std::uint16_t firstRegister) const;

    // Requests addressed to this meter, and those starting at one register.
    [[nodiscard]] int RequestsReceived() const;
    [[nodiscard]] int RequestsFor(std::uint16_t firstRegister) const;
    // Replies written to a line or connection completely.
    [[nodiscard]] int RepliesSent() const { return m_repliesSent.load(); }

    FakeMeter(const FakeMeter &) = delete;
    FakeMeter &operator=(const FakeMeter &) = delete;

private:
    friend class FakeBus;

    // The reply to a request taken off a line, if the request is this meter's
    // and it is not silenced; counts and records it.
    std::vector<FakeMeterDueReply> Answer(const ModbusRequest &request);

    mutable std::mutex m_mutex;
    std::uint8_t m_address = kAddress;
    int m_requiredBaud = 0;
    FakeMeterRegisters m_registers;
    FakeMeterFaults m_faults;
    int m_requests = 0;
    std::map<std::uint16_t, int> m_requestsByRegister;
    bool m_recordReads = false;
    std::map<std::uint16_t, std::vector<std::uint32_t>> m_reported;
    QByteArray m_input; // of HandleBytes()
    std::atomic<int> m_repliesSent{0};

    // Last, so that their threads stop before the state they answer from goes.
    FakeMeterLineServer m_line;
    FakeMeterTcpServer m_tcp;
};
