#include "serial/exchange.h"

#include "protocol/request.h"

QueuedRequest QueueRequest(const Request &request)
{
    QueuedRequest queued;
    queued.type = request.GetType();
    QByteArray frame;
    if (request.Serialize(frame))
        queued.frame = frame;
    return queued;
}

Courier CourierTo(QObject *context)
{
    if (!context)
        return [](std::function<void()> f) { f(); };
    auto *signal = new CourierSignal;
    // Written before the signal is posted, read after it is delivered.
    auto parcel = std::make_shared<std::function<void()>>();
    QObject::connect(
        signal, &CourierSignal::Arrived, context,
        [parcel] {
            if (*parcel)
                (*parcel)();
        },
        Qt::QueuedConnection);
    return [signal, parcel](std::function<void()> f) {
        *parcel = std::move(f);
        emit signal->Arrived();
        signal->deleteLater();
    };
}
