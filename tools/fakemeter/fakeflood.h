#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

// A device on the line that never stops sending, besides the meter: a second
// master, a chattering adapter. Noise is random bytes; on a Modbus TCP
// connection it is well-formed MBAP frames of another unit, transaction ids
// running through every value, so that only the transaction and unit of a
// reply can tell it from them.
struct FakeFloodSettings {
    bool on = false;
    // 0: as fast as the line or connection takes them.
    int bytesPerSecond = 0;
};

// The flood of one line or connection, written by a thread of its own next
// to the serving thread. The server attaches the descriptor once it serves
// it and detaches it before closing it.
class FakeFlood {
public:
    FakeFlood() = default;
    ~FakeFlood() { Detach(); }

    // From any thread, attached or not.
    void Set(const FakeFloodSettings &settings);
    [[nodiscard]] FakeFloodSettings Settings() const;
    // Bytes written since the flood was set on.
    [[nodiscard]] long long BytesSent() const { return m_sent.load(); }

    void Attach(int fd, bool socket, bool mbapFrames);
    void Detach();

    FakeFlood(const FakeFlood &) = delete;
    FakeFlood &operator=(const FakeFlood &) = delete;

private:
    void Run(int fd, bool socket, bool mbapFrames);
    // The next piece of flood, about `bytes` long.
    QByteArray Next(int bytes, bool mbapFrames);

    mutable std::mutex m_mutex;
    FakeFloodSettings m_settings; // guarded by m_mutex
    std::atomic<long long> m_sent{0};
    std::atomic<bool> m_stop{false};
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
    quint16 m_transaction = 0;    // flood thread only
    unsigned m_random = 0x2545F491; // flood thread only
};
