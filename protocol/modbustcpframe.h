#pragma once

#include <QByteArray>

#include <cstdint>

// Modbus TCP carries the RTU frame's address, function and data behind an
// MBAP header (transaction, protocol 0, length, unit id) instead of a CRC.

// The ADU of an RTU frame (its CRC left off) for that transaction.
QByteArray ModbusTcpAdu(const QByteArray &rtuFrame, std::uint16_t transaction);

// Takes every whole ADU off the front of buffer and gives those of the
// transaction as RTU frames (CRC appended), so that RTU reply framing reads
// them. ADUs of other transactions, and a stream that is no Modbus TCP (its
// bytes dropped), count in discarded; an ADU still incomplete stays.
QByteArray TakeModbusTcpReplies(QByteArray &buffer, std::uint16_t transaction, int &discarded);
