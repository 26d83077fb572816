#pragma once

#include <QByteArray>

#include <cstdint>

// What the reply to one request frame must look like, read off the request
// itself: the meter's address, the function, and for reads the byte count;
// for writes the register echoed. Its length is known before it arrives.
struct ReplyShape {
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    int length = 0;
    // The leading bytes every proper reply repeats (address, function, then
    // the byte count of a read or the register and 0x00 of a write).
    QByteArray header;
};

// False for a frame that is no read (0x03, 0x04) or write (0x10) request.
bool ReplyShapeOf(const QByteArray &requestFrame, ReplyShape &shape);

enum class ReplyMatch {
    Incomplete, // a proper beginning; more bytes are due
    Complete,   // the whole reply, CRC valid
    Exception,  // a whole exception reply (function | 0x80), CRC valid
    Corrupt,    // a reply's length with the right header but a wrong CRC
    Foreign,    // the first byte can't begin this reply
};

// Matches the bytes from offset `from` against the reply; frameLength gets the
// length of a Complete, Exception or Corrupt frame.
ReplyMatch MatchReply(const ReplyShape &shape, const QByteArray &bytes, int from, int &frameLength);

// The offset of the first whole, valid reply or exception reply anywhere in
// bytes, or -1.
int FindReply(const ReplyShape &shape, const QByteArray &bytes, int &frameLength);

// A read of three registers from 0x0010: no request of the program reads
// three, so its 11-byte reply can't be mistaken for any other.
QByteArray BuildLineSyncFrame(std::uint8_t address);

// The body (address, function, data) as an RTU frame: its CRC appended, low byte first.
QByteArray WithRtuCrc(QByteArray body);

// The RTU frame sent to another device address: its first byte and its CRC
// changed, the rest as it was. Frames too short to carry a CRC stay as they are.
QByteArray AddressedFrame(QByteArray frame, std::uint8_t address);
