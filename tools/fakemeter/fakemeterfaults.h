#pragma once

#include "modbusrequestparser.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <set>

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

// The faults a meter is set to show, and the decision for each reply. No lock:
// its owner serialises every call.
class FakeMeterFaults {
public:
    void SetReplyDelay(int ms) { m_settings.replyDelayMs = ms; }
    void SetReplyPieces(int pieces, int gapMs);
    void SetSilent(bool silent) { m_settings.silent = silent; }
    void SetSilentRegister(std::uint16_t firstRegister, bool silent);
    void SetCorruptCrc(bool corrupt) { m_settings.corruptCrc = corrupt; }
    void SetStandardWriteEcho(bool echo) { m_settings.standardWriteEcho = echo; }
    // Back to a faultless meter; the hook stays.
    void ClearSettings() { m_settings = Settings(); }
    void SetHook(FakeMeterFaultHook hook) { m_hook = std::move(hook); }

    // The hook's choice while one is set, otherwise the settings'.
    [[nodiscard]] FakeMeterReplyFault For(const ModbusRequest &request) const;
    // A variant of the meter rather than a fault: the hook does not choose it.
    [[nodiscard]] bool StandardWriteEcho() const { return m_settings.standardWriteEcho; }

    // Corrupts or swaps the CRC that ends a finished RTU frame, as the fault says.
    static void DamageCrc(const FakeMeterReplyFault &fault, QByteArray &frame);

private:
    struct Settings {
        int replyDelayMs = 0;
        int pieces = 1;
        int pieceGapMs = 0;
        bool silent = false;
        bool corruptCrc = false;
        bool standardWriteEcho = false;
        std::set<std::uint16_t> silentRegisters;
    };

    Settings m_settings;
    FakeMeterFaultHook m_hook;
};
