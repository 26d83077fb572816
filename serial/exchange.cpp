#include "serial/exchange.h"

#include "protocol/replyframe.h"
#include "protocol/request.h"

#include <mutex>

QueuedRequest QueueRequest(const Request &request, int address)
{
    QueuedRequest queued;
    queued.type = request.GetType();
    QByteArray frame;
    if (request.Serialize(frame))
        queued.frame = AddressedFrame(frame, static_cast<std::uint8_t>(address));
    return queued;
}

Courier CourierTo(QObject *context)
{
    if (!context)
        return [](std::function<void()> f) { f(); };
    auto *signal = new CourierSignal;
    // Filled in one thread, emptied in another: behind a lock every tool can see.
    struct Parcel {
        std::mutex mutex;
        std::function<void()> f;
    };
    auto parcel = std::make_shared<Parcel>();
    QObject::connect(
        signal, &CourierSignal::Arrived, context,
        [parcel] {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> lock(parcel->mutex);
                f.swap(parcel->f);
            }
            if (f)
                f();
        },
        Qt::QueuedConnection);
    return [signal, parcel](std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lock(parcel->mutex);
            parcel->f = std::move(f);
        }
        emit signal->Arrived();
        signal->deleteLater();
    };
}
