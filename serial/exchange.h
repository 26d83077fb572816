#pragma once

#include "protocol/modbusframe.h"
#include "protocol/response.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class Request;

enum class ExchangeStatus {
    Answered,  // a whole reply of this meter to this request
    Exception, // the meter refused the request (Modbus exception reply)
    NoReply,   // nothing whole within the line's reply timeout
    Corrupt,   // a reply's length arrived but its CRC fails
    Closed,    // the port is not open, or closed before the reply
    NotSent,   // the request makes no frame, or an earlier one of its job went unanswered
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::NotSent;
    // The decoded reply when Answered; for clear commands also a refused one.
    std::unique_ptr<Response> response;
    // Write to complete reply, ms.
    int elapsedMs = 0;
    // Bytes received meanwhile that were no reply of this meter to this
    // request (another device's, noise, a corrupt frame).
    int discardedBytes = 0;

    [[nodiscard]] bool Answered() const { return status == ExchangeStatus::Answered && response; }
};

// The reply as the class the caller expects, or null for no reply or a reply
// of another class.
template <typename Expected>
std::unique_ptr<Expected> TakeResponse(ExchangeResult &result)
{
    if (!dynamic_cast<Expected *>(result.response.get()))
        return nullptr;
    return std::unique_ptr<Expected>(static_cast<Expected *>(result.response.release()));
}

// One request as queued: its frame and type code, made at submission so the
// caller's request object need not outlive it.
struct QueuedRequest {
    int type = 0;
    QByteArray frame; // empty when the request makes none
    // The read that puts the line back in step before this request after a
    // reply that never came: one the meter answers, whose reply no other
    // request of that meter's has the length of. Empty: the line's own
    // (BuildLineSyncFrame), which the default meter answers.
    QByteArray syncFrame;
};

// The request for the meter at that Modbus address (2 is the meters' own).
QueuedRequest QueueRequest(const Request &request, int address = kMeterAddress);

// Requests run back to back on one line; with stopAfterSilence the rest of a
// job is not sent once one of them goes unanswered (the meter is away).
struct ExchangeJob {
    std::vector<QueuedRequest> requests;
    bool stopAfterSilence = false;
    std::function<void(std::vector<ExchangeResult>)> done;
};

// A function that, called once from any thread, runs its argument in the
// thread of context (at once when context is null). Made in the caller's
// thread; it rides a queued signal, which Qt drops safely when context is
// destroyed first.
using Courier = std::function<void(std::function<void()>)>;
Courier CourierTo(QObject *context);

class CourierSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void Arrived();
};
