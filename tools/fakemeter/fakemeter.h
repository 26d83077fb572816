#pragma once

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

// Alarm thresholds as the meter holds them (registers 0x0032-0x003B).
struct FakeMeterThresholds {
    int temperature = 80;    // degrees
    double voltage = 250.0;  // V
    double current = 40.0;   // A
    double power = 8800.0;   // W
    int workTimeHhmm = 9959; // hours * 100 + minutes
    double energyKwh = 99999.0;
};

// What one reply suffers on its way out.
struct FakeMeterReplyFault {
    int delayMs = 0;
    int pieces = 1;
    int pieceGapMs = 0;
    bool silent = false;
    bool corruptCrc = false;
    bool swapCrc = false;            // the two CRC bytes in the wrong order
    std::uint8_t exceptionCode = 0;  // non-zero: a Modbus exception reply instead
    std::uint8_t foreignAddress = 0; // non-zero: the reply names this device, CRC valid
    int dataFromRegister = -1;       // >= 0: another register's data, same count, CRC valid
};

// Chooses the fault of the reply to one request. Called in the serving thread
// with the meter locked: it must not call back into the meter.
using FakeMeterFaultHook = std::function<FakeMeterReplyFault(const ModbusRequest &request)>;

// A single-phase meter on Modbus device address 2, served on a pseudo-terminal
// or a real serial device. State and faults may be changed from any thread
// while it serves. Energy and working time advance with the time scale
// (0, the default, freezes them): energy by the power reading, working time one
// count per minute.
class FakeMeter {
public:
    static constexpr std::uint8_t kAddress = 2;

    FakeMeter();
    ~FakeMeter();

    // Creates a raw pseudo-terminal and serves its master side; PortPath() is
    // the slave's path, which a serial port client opens.
    bool OpenPty();
    // Serves a real serial device at 8N1.
    bool OpenDevice(const QString &path, int baudRate);
    [[nodiscard]] QString PortPath() const { return m_path; }
    // The baud rate the line is set to now (on a pty: as the client set it), 0 if unknown.
    [[nodiscard]] int LineBaudRate() const;
    // Stops serving and closes the line. On a pty the client sees a hang-up,
    // like a USB adapter pulled out.
    void Close();

    // Feeds received bytes to the request parser and gives the replies due,
    // faults of content applied (silence, CRC, write echo) but no timing.
    QList<QByteArray> HandleBytes(const QByteArray &bytes);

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
    // Replies written to the line completely.
    [[nodiscard]] int RepliesSent() const { return m_repliesSent.load(); }

    FakeMeter(const FakeMeter &) = delete;
    FakeMeter &operator=(const FakeMeter &) = delete;

private:
    struct Faults {
        int replyDelayMs = 0;
        int pieces = 1;
        int pieceGapMs = 0;
        bool silent = false;
        bool corruptCrc = false;
        bool standardWriteEcho = false;
        std::set<std::uint16_t> silentRegisters;
    };

    struct DueReply {
        QByteArray bytes;
        FakeMeterReplyFault fault;
    };

    bool StartServing(int fd, int slaveFd, const QString &path);
    QList<DueReply> TakeReplies(const QByteArray &bytes);
    FakeMeterReplyFault FixedFault(std::uint16_t firstRegister) const;
    void Serve();
    void SendReply(const QByteArray &reply, const FakeMeterReplyFault &fault);
    bool WriteAll(const char *data, int length);
    // Sleeps up to ms; false when Close() asked the serving thread to stop.
    bool Pause(int ms);

    // Under m_mutex.
    void Advance();
    bool ReadRegister(std::uint16_t reg, std::uint16_t &value);
    std::uint8_t WriteRegisters(const ModbusRequest &request);
    QByteArray Reply(const ModbusRequest &request, std::uint8_t forcedException = 0);
    std::uint8_t AlarmBitsLocked() const;

    mutable std::mutex m_mutex;
    QByteArray m_input;
    std::int32_t m_voltageRaw = 2200;  // 0.1 V
    std::int32_t m_currentRaw = 1000;  // mA
    std::uint32_t m_powerRaw = 2200;   // 0.1 W
    double m_energy = 0;               // counts of 0.001 kWh
    double m_workTime = 0;             // counts (minutes)
    std::uint16_t m_temperature = 25;
    std::uint16_t m_powerFactorRaw = 100; // 0.01
    std::uint16_t m_frequencyRaw = 500;   // 0.1 Hz
    std::uint16_t m_thresholdRegs[10] = {};
    double m_timeScale = 0;
    std::chrono::steady_clock::time_point m_lastAdvance;
    Faults m_faults;
    int m_requests = 0;
    std::map<std::uint16_t, int> m_requestsByRegister;
    FakeMeterFaultHook m_faultHook;
    bool m_recordReads = false;
    std::map<std::uint16_t, std::vector<std::uint32_t>> m_reported;

    std::atomic<int> m_repliesSent{0};
    std::atomic<bool> m_stop{false};
    int m_fd = -1;
    int m_slaveFd = -1;
    int m_wakePipe[2] = {-1, -1};
    QString m_path;
    std::thread m_thread;
};
