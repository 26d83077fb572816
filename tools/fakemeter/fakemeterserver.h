#pragma once

#include "fakeflood.h"
#include "modbusrequestparser.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// How requests and replies travel on a TCP connection.
enum class FakeMeterFraming {
    Rtu,       // the RTU frames of the line, CRC and all, as a transparent serial-to-Ethernet gateway forwards them
    ModbusTcp, // MBAP header (transaction id echoed, protocol id 0, length, unit id = address), no CRC
};

// A reply due on the line: the RTU frame and its timing.
struct FakeMeterDueReply {
    QByteArray frame;
    int delayMs = 0;
    int pieces = 1;
    int pieceGapMs = 0;
    std::atomic<int> *sent = nullptr; // counts the reply as its last bytes are written (not if they fail)
};

// The replies to one request taken off a line: none when no device there has
// the address or the one that has stays silent. Called in the serving thread.
using FakeMeterAnswer = std::function<std::vector<FakeMeterDueReply>(const ModbusRequest &request)>;

// Takes every complete request off the front of an RTU byte stream, garbage
// dropped; a frame still incomplete stays for more bytes.
std::vector<ModbusRequest> TakeRtuRequests(QByteArray &stream);

// The thread serving one endpoint. Stopping goes through a pipe the thread
// polls, so that it never stays blocked in poll() or in a reply's delay.
class FakeServingThread {
public:
    FakeServingThread() = default;
    ~FakeServingThread() { Stop(); }

    bool Start(std::function<void()> body);
    void Stop();
    [[nodiscard]] bool Stopping() const { return m_stop.load(); }
    // Readable once Stop() was called: poll it with the endpoint's descriptors.
    [[nodiscard]] int WakeFd() const { return m_wakePipe[0]; }
    // Sleeps up to ms; false when asked to stop.
    bool Pause(int ms);
    // Writes the bytes to fd after the reply's delay, in its pieces; false when
    // stopped or the write failed. On a socket no SIGPIPE is raised.
    bool Send(int fd, bool socket, const QByteArray &bytes, const FakeMeterDueReply &reply);

    FakeServingThread(const FakeServingThread &) = delete;
    FakeServingThread &operator=(const FakeServingThread &) = delete;

private:
    std::atomic<bool> m_stop{false};
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};

// A pseudo-terminal or a serial device, RTU framing.
class FakeMeterLineServer {
public:
    explicit FakeMeterLineServer(FakeMeterAnswer answer) : m_answer(std::move(answer)) {}
    ~FakeMeterLineServer() { Close(); }

    // Creates a raw pseudo-terminal and serves its master side; PortPath() is
    // the slave's path, which a serial port client opens. With
    // METER_FAKE_PTY_LINKS naming a folder, PortPath() is a link there to the
    // slave, removed by Close() like a by-id name of an adapter pulled out: a
    // client retrying it then finds nothing, never another process's pty
    // that got the freed number.
    bool OpenPty();
    // Serves a real serial device at 8N1.
    bool OpenDevice(const QString &path, int baudRate);
    [[nodiscard]] QString PortPath() const { return m_path; }
    // The baud rate the line is set to now (on a pty: as the client set it), 0 if unknown.
    [[nodiscard]] int LineBaudRate() const;
    // On a pty the client sees a hang-up, like a USB adapter pulled out.
    void Close();
    [[nodiscard]] FakeFlood &Flood() { return m_flood; }

    FakeMeterLineServer(const FakeMeterLineServer &) = delete;
    FakeMeterLineServer &operator=(const FakeMeterLineServer &) = delete;

private:
    bool StartServing(int fd, int slaveFd, const QString &path);
    void Serve();

    FakeMeterAnswer m_answer;
    int m_fd = -1;
    int m_slaveFd = -1;
    QString m_path;
    QByteArray m_link; // the link PortPath() names, when there is one
    QByteArray m_input; // serving thread only
    FakeFlood m_flood;
    FakeServingThread m_thread;
};

// A TCP port on 127.0.0.1, one client at a time: a new connection replaces
// the one before.
class FakeMeterTcpServer {
public:
    explicit FakeMeterTcpServer(FakeMeterAnswer answer) : m_answer(std::move(answer)) {}
    ~FakeMeterTcpServer() { Stop(); }

    // Port 0 takes any free one. False when already listening or the port is taken.
    bool Listen(quint16 port, FakeMeterFraming framing);
    // The port listened on, 0 when not listening.
    [[nodiscard]] quint16 Port() const { return m_port; }
    // Closes the client's connection, as a gateway losing its link would; the
    // port keeps listening.
    void DropConnections();
    // Closes the connection and the port: connecting is refused until Listen().
    void Stop();
    [[nodiscard]] FakeFlood &Flood() { return m_flood; }

    FakeMeterTcpServer(const FakeMeterTcpServer &) = delete;
    FakeMeterTcpServer &operator=(const FakeMeterTcpServer &) = delete;

private:
    void Serve();
    void Accept();
    // False when the connection ended or its bytes cannot be framed.
    bool ReadClient();
    bool AnswerRtu();
    bool AnswerModbusTcp();
    void CloseClient();

    FakeMeterAnswer m_answer;
    FakeMeterFraming m_framing = FakeMeterFraming::Rtu;
    int m_listenFd = -1;
    quint16 m_port = 0;
    // The client descriptor is closed under the lock, so that DropConnections()
    // never shuts down a descriptor number reused meanwhile.
    std::mutex m_clientMutex;
    int m_clientFd = -1;
    QByteArray m_input; // serving thread only
    FakeFlood m_flood;
    FakeServingThread m_thread;
};
