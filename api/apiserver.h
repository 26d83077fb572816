#pragma once

#include "base/configmgr.h"

#include <QMetaObject>
#include <QString>

#include <memory>

class ApiServerCore;

// The HTTP API (api/apiroutes.h) served by cpp-httplib in threads of its
// own: one accepting, a few answering, never the caller's. A slow or hostile
// client holds at most one answering thread until its read timeout; past the
// bounded queue the accepting thread waits and the kernel's backlog takes
// the rest, so nothing reaches polling or the window.
class ApiServer {
public:
    enum class Outcome {
        Off,          // not enabled
        Serving,
        NeedsToken,   // an address other than loopback without a token
        CannotListen, // the address or port cannot be bound
    };

    ApiServer();
    // Stops as Stop() does.
    ~ApiServer();

    // Binds and starts serving when the setting enables it; detail gives the
    // address (Serving, CannotListen). Logs the outcome; never the token.
    Outcome Start(const ApiSetting &setting, QString &detail);
    // Refuses new requests, waits for those touching the data to end, and
    // stops the threads; one still reading a slow client after 500 ms is
    // left to end with the process.
    void Stop();
    [[nodiscard]] bool IsServing() const { return m_core != nullptr; }
    // The port listened on (port 0 in the setting takes any free one).
    [[nodiscard]] int Port() const { return m_port; }

    ApiServer(const ApiServer &) = delete;
    ApiServer &operator=(const ApiServer &) = delete;

private:
    std::shared_ptr<ApiServerCore> m_core;
    QMetaObject::Connection m_readings;
    int m_port = 0;
};
