#pragma once

#include <atomic>
#include <string>
#include <thread>

// A serial line's pace put between a client and a pseudo-terminal that has
// none: a new pseudo-terminal whose bytes, in either direction, are passed
// on one at a time, each `byteMicros` after the one before (1041.7 us is
// 10 bits at 9600 baud), as a real line delivers them.
class PacedRelay {
public:
    PacedRelay() = default;
    ~PacedRelay() { Stop(); }

    // Relays between a new pseudo-terminal and the device at farPath.
    bool Start(const std::string &farPath, double byteMicros);
    void Stop();
    // The new pseudo-terminal's path, for the client.
    [[nodiscard]] const std::string &Path() const { return m_path; }

    PacedRelay(const PacedRelay &) = delete;
    PacedRelay &operator=(const PacedRelay &) = delete;

private:
    void Run();

    int m_master = -1;
    int m_slave = -1; // held, so that a client closing its side hangs nothing up
    int m_far = -1;
    double m_byteMicros = 0;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
