#pragma once

#include "protocol/replyframe.h"

#include <QByteArray>

// The fewest bytes still to come before the reply of that shape, or its
// exception reply, could be whole among `received` (at least 1). The first
// beginning of a reply decides, as it does for the exchange, which looks
// past it only once that frame's length is in: until that many more bytes
// are in, no read of the port can end the exchange.
int BytesBeforeReplyCanEnd(const ReplyShape &shape, const QByteArray &received);
