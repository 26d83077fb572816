#pragma once

#include "protocol/replyframe.h"

#include <QByteArray>

// The bytes still to come before the reply of that shape is whole among
// `received` (at least 1): its own length from the first byte that can begin
// it, or the exception reply's once its function byte says so. The first
// beginning decides, as it does for the exchange, which looks past it only
// once that frame's length is in. Before any function byte has come, the
// reply asked for is the one expected.
int BytesBeforeReplyEnds(const ReplyShape &shape, const QByteArray &received);
