#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A serial line with the wire's pace, between the program and a meter on
// pseudo-terminals: each byte is delivered one character time (10 bits at the
// line's baud rate, 8N1) after the byte before it, or after its own arrival
// when the line was idle, in both directions. The program opens
// ProgramPath(); the baud rate it sets there is the pace, and is set on the
// meter's side too, so a meter that answers only at its own baud rate sees it.
class PacedLine {
public:
    PacedLine() = default;
    ~PacedLine() { Close(); }

    // Creates the program's pseudo-terminal and opens the meter's (a slave
    // path, such as FakeMeter::PortPath()).
    bool Open(const QString &meterPath);
    [[nodiscard]] QString ProgramPath() const { return m_programPath; }
    // Bytes delivered towards the meter and towards the program.
    [[nodiscard]] long BytesToMeter() const { return m_toMeter.load(); }
    [[nodiscard]] long BytesToProgram() const { return m_toProgram.load(); }
    void Close();

    PacedLine(const PacedLine &) = delete;
    PacedLine &operator=(const PacedLine &) = delete;

private:
    void Relay();

    int m_programMaster = -1;
    int m_programSlave = -1; // held open so the master sees no hang-up between the program's opens
    int m_meter = -1;
    int m_wake[2] = {-1, -1};
    QString m_programPath;
    std::atomic<long> m_toMeter{0};
    std::atomic<long> m_toProgram{0};
    std::thread m_thread;
};

// One character's time on the wire at that baud rate, 8N1, in ns.
constexpr long long CharacterNs(int baudRate)
{
    return 10LL * 1000000000LL / baudRate;
}
