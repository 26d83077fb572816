#pragma once

#include <QByteArray>

class Response;

// Builds the response for a reply batch to a request of the given type code,
// or null when the batch is not such a reply. Read replies (types 1-10) must
// pass the CRC test. The caller owns the result.
Response *DecodeResponse(int type, const QByteArray &bytes);
