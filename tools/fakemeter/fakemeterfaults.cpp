#include "fakemeterfaults.h"

#include <algorithm>

void FakeMeterFaults::SetReplyPieces(int pieces, int gapMs)
{
    m_settings.pieces = std::max(1, pieces);
    m_settings.pieceGapMs = std::max(0, gapMs);
}

void FakeMeterFaults::SetSilentRegister(std::uint16_t firstRegister, bool silent)
{
    if (silent)
        m_settings.silentRegisters.insert(firstRegister);
    else
        m_settings.silentRegisters.erase(firstRegister);
}

FakeMeterReplyFault FakeMeterFaults::For(const ModbusRequest &request) const
{
    if (m_hook)
        return m_hook(request);
    FakeMeterReplyFault fault;
    fault.delayMs = m_settings.replyDelayMs;
    fault.pieces = m_settings.pieces;
    fault.pieceGapMs = m_settings.pieceGapMs;
    fault.silent = m_settings.silent || m_settings.silentRegisters.count(request.firstRegister) > 0;
    fault.corruptCrc = m_settings.corruptCrc;
    return fault;
}

void FakeMeterFaults::DamageCrc(const FakeMeterReplyFault &fault, QByteArray &frame)
{
    if (frame.size() < 2)
        return;
    if (fault.corruptCrc)
        frame[frame.size() - 1] = static_cast<char>(frame.at(frame.size() - 1) ^ 0x5A);
    if (fault.swapCrc) {
        const char last = frame.at(frame.size() - 1);
        frame[frame.size() - 1] = frame.at(frame.size() - 2);
        frame[frame.size() - 2] = last;
    }
}
