#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class Response;

// Builds the response for a reply batch to a request of the given type code,
// or null when the batch is not such a reply: every reply must carry its
// function, for reads the byte count of its registers, and a valid CRC (the
// address is the framing's to check).
std::unique_ptr<Response> DecodeResponse(int type, const QByteArray &bytes);

// The clock that stamps decoded responses (ms since the epoch); null, the
// default, is the system clock. Lets tests replay a clock set back or a
// midnight. Safe to change while ports decode.
using ResponseClock = qint64 (*)();
void SetResponseClock(ResponseClock clock);
