#pragma once

#include "fakemeter.h"

#include <mutex>
#include <vector>

// Several meters on one line, as on RS-485: each request goes to the meters
// with its address, and only they answer; the others stay silent. Behind a TCP
// port it is a gateway to the line, the unit id choosing the meter. Each meter
// keeps its own faults and counters; two at one address both answer, as
// colliding devices do. The meters must outlive the bus (declare them first).
class FakeBus {
public:
    FakeBus();
    ~FakeBus();

    // May be called while serving.
    void Attach(FakeMeter &meter);

    bool OpenPty() { return m_line.OpenPty(); }
    bool OpenDevice(const QString &path, int baudRate) { return m_line.OpenDevice(path, baudRate); }
    [[nodiscard]] QString PortPath() const { return m_line.PortPath(); }
    [[nodiscard]] int LineBaudRate() const { return m_line.LineBaudRate(); }
    void Close() { m_line.Close(); }

    bool ListenTcp(quint16 port, FakeMeterFraming framing) { return m_tcp.Listen(port, framing); }
    [[nodiscard]] quint16 TcpPort() const { return m_tcp.Port(); }
    void DropTcpConnections() { m_tcp.DropConnections(); }
    void StopListening() { m_tcp.Stop(); }

    FakeBus(const FakeBus &) = delete;
    FakeBus &operator=(const FakeBus &) = delete;

private:
    std::vector<FakeMeterDueReply> Answer(const ModbusRequest &request);

    std::mutex m_mutex;
    std::vector<FakeMeter *> m_meters;

    // Last, so that their threads stop before the list they read goes.
    FakeMeterLineServer m_line;
    FakeMeterTcpServer m_tcp;
};
