// The fake meter's side of the protocol, byte for byte: without a line, on
// pseudo-terminals shared by several meters, and over loopback TCP.
#include "fakebus.h"
#include "fakemeter.h"
#include "modbusrequestparser.h"
#include "profiles/meterprofile.h"
#include "protocol/modbusframe.h"
#include "protocol/request.h"
#include "protocol/response.h"
#include "serial/serialportoperator.h"
#include "support/testdatadir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cmath>

#ifdef METER_HAVE_LIBMODBUS
#include <modbus.h>
#endif

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Generous: the meter answers at once, but the machine may be busy.
constexpr int kReplyWaitMs = 5000;

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// An RTU frame: the address, the PDU given in hex, the CRC.
QByteArray Rtu(std::uint8_t address, const char *pduHex)
{
    QByteArray frame(1, static_cast<char>(address));
    frame += Hex(pduHex);
    const std::uint16_t crc =
        ModbusCrc16(reinterpret_cast<const std::uint8_t *>(frame.constData()), static_cast<std::size_t>(frame.size()));
    frame.append(static_cast<char>(crc & 0xFF)).append(static_cast<char>(crc >> 8));
    return frame;
}

// The test's end of a line or connection, on plain POSIX calls.
class Peer {
public:
    explicit Peer(int fd) : m_fd(fd) {}
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    bool Write(const QByteArray &bytes) const
    {
        return ::write(m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    }

    // True when the other side closes within ms, whatever came before.
    bool SeesEnd(int ms = kReplyWaitMs) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(ms)) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, ms - timer.elapsed()))) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
        }
        return false;
    }

    // Reads until `length` bytes came, the other side closed, or ms passed.
    QByteArray Read(int length, int ms = kReplyWaitMs) const
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < length && !timer.hasExpired(ms)) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, ms - timer.elapsed()))) <= 0)
                continue;
            char buffer[256];
            const ssize_t got = ::read(m_fd, buffer, std::min<std::size_t>(sizeof buffer, length - bytes.size()));
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<int>(got));
        }
        return bytes;
    }

private:
    int m_fd = -1;
};

int OpenLine(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
}

// A connected socket, or -1 (refused).
int ConnectTcp(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A Modbus TCP request or reply: MBAP header and the PDU given in hex.
QByteArray Mbap(std::uint16_t transaction, std::uint8_t unit, const char *pduHex, std::uint16_t protocol = 0)
{
    const QByteArray pdu = Hex(pduHex);
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    QByteArray adu;
    for (const std::uint16_t word : {transaction, protocol, length})
        adu.append(static_cast<char>(word >> 8)).append(static_cast<char>(word & 0xFF));
    adu.append(static_cast<char>(unit));
    return adu + pdu;
}

MeterProfile BuiltinProfile(const QString &id)
{
    return ProfileRegistry::GetInstance()->Find(id).value_or(MeterProfile());
}

// The state every profile test sets, in the program's units.
struct PhysicalState {
    double voltage = 229.7;
    double current = 5.432;
    double power = 1234.5;
    std::int32_t energyWh = 123456;
    double powerFactor = 0.87;
    double frequency = 50.1;
    int temperature = 31;
    std::uint16_t workTime = 777;
};

void Apply(const PhysicalState &state, FakeMeter &meter)
{
    meter.SetVoltage(state.voltage);
    meter.SetCurrent(state.current);
    meter.SetPower(state.power);
    meter.SetEnergy(state.energyWh);
    meter.SetPowerFactor(state.powerFactor);
    meter.SetFrequency(state.frequency);
    meter.SetTemperature(state.temperature);
    meter.SetWorkTime(state.workTime);
    FakeMeterThresholds thresholds;
    thresholds.voltage = 200; // over voltage: alarm bit 0
    meter.SetThresholds(thresholds);
}

// What a meter of this value's type and scale reports for x: a float's
// rounding in the register's own unit (kW for a scale of 1000), or the
// nearest whole step of an integer register (x itself where the register
// carries it, as for every value of the program's own meter).
double Reported(const ProfileValue &value, double x)
{
    if (value.type == RegisterType::Float32)
        return static_cast<double>(static_cast<float>(x / value.scale)) * value.scale;
    const double steps = std::round(x / value.scale);
    return value.scale < 1 ? steps / std::round(1 / value.scale) : steps * value.scale;
}

double Expected(ProfileQuantity quantity, const ProfileValue &value, const PhysicalState &state)
{
    switch (quantity) {
    case ProfileQuantity::Voltage: return Reported(value, state.voltage);
    case ProfileQuantity::Current: return Reported(value, state.current);
    case ProfileQuantity::Power: return Reported(value, state.power);
    case ProfileQuantity::Energy: return Reported(value, state.energyWh / value.countsPerUnit);
    case ProfileQuantity::PowerFactor: return Reported(value, state.powerFactor);
    case ProfileQuantity::Frequency: return Reported(value, state.frequency);
    case ProfileQuantity::Temperature: return Reported(value, state.temperature);
    case ProfileQuantity::WorkTime: return Reported(value, state.workTime);
    case ProfileQuantity::AlarmFlags: return 0x01;
    }
    return 0;
}

// The words of a read through the program's own serial line, or empty.
QVector<quint16> ReadThroughLine(SerialPortOperator &line, int function, int first, int count, int address = 2)
{
    ExchangeResult result = line.ExchangeNow(ReadRegistersRequest(function, first, count), address);
    const auto *block = dynamic_cast<const RegisterBlockResponse *>(result.response.get());
    return block && block->GetFunction() == function ? block->GetWords() : QVector<quint16>();
}

constexpr int kRtu = int(FakeMeterFraming::Rtu);
constexpr int kModbusTcp = int(FakeMeterFraming::ModbusTcp);

} // namespace

class TestFakeMeter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void replies_data();
    void replies();
    void framesAcrossCallsAndGarbage();
    void otherAddressesAreIgnored();
    void answersOnlyAtItsAddress_data();
    void answersOnlyAtItsAddress();
    void metersShareOneLine();
    void tcpRoundTrips_data();
    void tcpRoundTrips();
    void tcpIgnoresWhatIsNotItsOwn_data();
    void tcpIgnoresWhatIsNotItsOwn();
    void badMbapLengthEndsConnection();
    void crcFaultsOverTcp();
    void tcpDropAndListenAgain();
    void newConnectionReplacesOld();
    void busBehindTcpGateway();
    void libmodbusAsModbusTcpMaster();
    void parserOutcomes_data();
    void parserOutcomes();
    void faultsOfContent();
    void energyFollowsLoadWithTimeScale();
    void countsRequests();
    void servesEveryBuiltinProfileOverALine_data();
    void servesEveryBuiltinProfileOverALine();
    void defaultBlockHoldsThePerValueRegisters();
    void readsInsideAndOutsideTheMap_data();
    void readsInsideAndOutsideTheMap();
    void blockReadsRefusedOnRequest();
    void answersOnlyAtItsBaudRate();
    void busOfDifferentProfiles();
    void busMetersAtTheirOwnBaudRates();

private:
    TestDataDir m_dataDir; // the serial line logs into it
};

void TestFakeMeter::initTestCase()
{
    // A write to a connection the meter dropped must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestFakeMeter::replies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("voltage 220.3 V") << Hex("02 03 00 0E 00 01 E5 FA") << Hex("02 03 02 08 9B BA 2F");
    QTest::newRow("energy 40000, low word first") << Hex("02 03 00 17 00 02 74 3C")
                                                  << Hex("02 03 04 9C 40 00 00 E6 B7");
    QTest::newRow("voltage threshold write") << Hex("02 10 00 33 00 01 02 09 C4 B0 A0") << Hex("02 10 00 33 00 4D F0");
    QTest::newRow("current threshold write") << Hex("02 10 00 34 00 02 04 13 88 00 00 7A A2")
                                             << Hex("02 10 00 34 00 4F C0");
    QTest::newRow("working-time threshold write") << Hex("02 10 00 38 00 02 04 00 82 00 00 5E 71")
                                                  << Hex("02 10 00 38 00 4A C0");
    QTest::newRow("clear energy") << Hex("02 10 01 54 00 02 04 00 00 00 00 F5 B4") << Hex("02 10 01 54 00 36 00");
    QTest::newRow("clear working time") << Hex("02 10 01 58 00 01 02 00 00 AF 78") << Hex("02 10 01 58 00 33 00");
    // 0x0013 is no register of the meter: illegal data address.
    QTest::newRow("unknown register") << Hex("02 03 00 13 00 01 75 FC") << Hex("02 83 02 30 F1");
}

void TestFakeMeter::replies()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetEnergy(40000);
    QCOMPARE(meter.HandleBytes(request), QList<QByteArray>{reply});
}

void TestFakeMeter::framesAcrossCallsAndGarbage()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    QVERIFY(meter.HandleBytes(voltage.left(3)).isEmpty());
    QCOMPARE(meter.HandleBytes(voltage.mid(3)).size(), 1);

    // Noise, a frame with a broken CRC, then two good frames in one batch.
    QByteArray stream = Hex("FF 00 17");
    stream += Hex("02 03 00 0E 00 01 E5 FB");
    stream += voltage + voltage;
    const QList<QByteArray> replies = meter.HandleBytes(stream);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(0), Hex("02 03 02 08 9B BA 2F"));
    QCOMPARE(meter.RequestsReceived(), 3);
}

void TestFakeMeter::otherAddressesAreIgnored()
{
    FakeMeter meter;
    // Device 1, voltage register, valid CRC.
    QByteArray other = Hex("01 03 00 0E 00 01");
    const std::uint16_t crc = ModbusCrc16(reinterpret_cast<const std::uint8_t *>(other.constData()), 6);
    other.append(char(crc & 0xFF)).append(char(crc >> 8));
    QVERIFY(meter.HandleBytes(other).isEmpty());
    QCOMPARE(meter.RequestsReceived(), 0);
}

void TestFakeMeter::answersOnlyAtItsAddress_data()
{
    QTest::addColumn<int>("meterAddress");
    QTest::addColumn<int>("requestAddress");

    QTest::newRow("at 5, asked at 5") << 5 << 5;
    QTest::newRow("at 5, asked at the default 2") << 5 << 2;
    QTest::newRow("at 247, asked at 247") << 247 << 247;
    QTest::newRow("at 1, asked at 247") << 1 << 247;
    QTest::newRow("at 2, asked at 1") << 2 << 1;
}

void TestFakeMeter::answersOnlyAtItsAddress()
{
    QFETCH(int, meterAddress);
    QFETCH(int, requestAddress);
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetAddress(static_cast<std::uint8_t>(meterAddress));
    QCOMPARE(int(meter.Address()), meterAddress);

    const auto to = static_cast<std::uint8_t>(requestAddress);
    const QList<QByteArray> replies =
        meter.HandleBytes(Rtu(to, "03 00 0E 00 01") + Rtu(to, "10 00 33 00 01 02 08 FC"));
    if (meterAddress == requestAddress) {
        QCOMPARE(replies, (QList<QByteArray>{Rtu(to, "03 02 08 9B"), Rtu(to, "10 00 33 00")}));
        QCOMPARE(meter.Thresholds().voltage, 230.0);
        QCOMPARE(meter.RequestsReceived(), 2);
    } else {
        QVERIFY(replies.isEmpty());
        QCOMPARE(meter.RequestsReceived(), 0);
        // The write was some other device's: the threshold stays at its default.
        QCOMPARE(meter.Thresholds().voltage, FakeMeterThresholds().voltage);
    }
}

void TestFakeMeter::metersShareOneLine()
{
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(1);
    first.SetVoltage(230.0);
    second.SetVoltage(220.3); // the default address 2
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.OpenPty());
    Peer line(OpenLine(bus.PortPath()));
    QVERIFY(line.IsOpen());

    const QByteArray firstVoltage = Rtu(1, "03 02 08 FC"); // 230.0 V
    const QByteArray secondVoltage = Rtu(2, "03 02 08 9B");
    QVERIFY(line.Write(Rtu(1, "03 00 0E 00 01")));
    QCOMPARE(line.Read(firstVoltage.size()), firstVoltage);
    QVERIFY(line.Write(Rtu(2, "03 00 0E 00 01")));
    QCOMPARE(line.Read(secondVoltage.size()), secondVoltage);

    // Nobody at 3: had anyone answered, that reply would come before the one
    // the next request asks for.
    QVERIFY(line.Write(Rtu(3, "03 00 0E 00 01") + Rtu(1, "03 00 0E 00 01")));
    QCOMPARE(line.Read(firstVoltage.size()), firstVoltage);

    // Faults are each meter's own: the silent one leaves the line to the other.
    second.SetSilent(true);
    QVERIFY(line.Write(Rtu(2, "03 00 0E 00 01") + Rtu(1, "03 00 0E 00 01")));
    QCOMPARE(line.Read(firstVoltage.size()), firstVoltage);

    QCOMPARE(first.RequestsReceived(), 3);
    QCOMPARE(second.RequestsReceived(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(first.RepliesSent(), 3, kReplyWaitMs);
    QCOMPARE(second.RepliesSent(), 1);
}

void TestFakeMeter::tcpRoundTrips_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("splitAt"); // > 0: the request in two writes
    QTest::addColumn<int>("pieces");

    QTest::newRow("RTU: voltage") << kRtu << Hex("02 03 00 0E 00 01 E5 FA") << Hex("02 03 02 08 9B BA 2F") << 0 << 1;
    QTest::newRow("RTU: energy, split request, reply in pieces")
        << kRtu << Hex("02 03 00 17 00 02 74 3C") << Hex("02 03 04 9C 40 00 00 E6 B7") << 3 << 3;
    QTest::newRow("RTU: clear energy") << kRtu << Hex("02 10 01 54 00 02 04 00 00 00 00 F5 B4")
                                       << Hex("02 10 01 54 00 36 00") << 0 << 1;
    QTest::newRow("TCP: voltage") << kModbusTcp << Hex("12 34 00 00 00 06 02 03 00 0E 00 01")
                                  << Hex("12 34 00 00 00 05 02 03 02 08 9B") << 0 << 1;
    QTest::newRow("TCP: energy, header split, reply in pieces")
        << kModbusTcp << Hex("00 07 00 00 00 06 02 03 00 17 00 02") << Hex("00 07 00 00 00 07 02 03 04 9C 40 00 00")
        << 4 << 3;
    QTest::newRow("TCP: voltage threshold write") << kModbusTcp << Hex("AB CD 00 00 00 09 02 10 00 33 00 01 02 09 C4")
                                                  << Hex("AB CD 00 00 00 05 02 10 00 33 00") << 0 << 1;
    QTest::newRow("TCP: unknown register") << kModbusTcp << Hex("00 01 00 00 00 06 02 03 00 13 00 01")
                                           << Hex("00 01 00 00 00 03 02 83 02") << 0 << 1;
    QTest::newRow("TCP: two requests in one write")
        << kModbusTcp << Hex("00 0A 00 00 00 06 02 03 00 0E 00 01 00 0B 00 00 00 06 02 03 00 17 00 02")
        << Hex("00 0A 00 00 00 05 02 03 02 08 9B 00 0B 00 00 00 07 02 03 04 9C 40 00 00") << 0 << 1;
}

void TestFakeMeter::tcpRoundTrips()
{
    QFETCH(int, framing);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, splitAt);
    QFETCH(int, pieces);
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetEnergy(40000);
    meter.SetReplyPieces(pieces, 20);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming(framing)));
    QVERIFY(meter.TcpPort() != 0);
    Peer peer(ConnectTcp(meter.TcpPort()));
    QVERIFY(peer.IsOpen());

    if (splitAt > 0) {
        QVERIFY(peer.Write(request.left(splitAt)));
        QTest::qSleep(50); // lets the meter see the first part on its own
        QVERIFY(peer.Write(request.mid(splitAt)));
    } else {
        QVERIFY(peer.Write(request));
    }
    QCOMPARE(peer.Read(reply.size()), reply);
    QTRY_COMPARE_WITH_TIMEOUT(meter.RepliesSent(), meter.RequestsReceived(), kReplyWaitMs);
}

void TestFakeMeter::tcpIgnoresWhatIsNotItsOwn_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<QByteArray>("ignored");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("RTU: another address") << kRtu << Rtu(3, "03 00 0E 00 01") << Rtu(2, "03 00 0E 00 01")
                                          << Rtu(2, "03 02 08 9B");
    QTest::newRow("RTU: broken CRC and noise")
        << kRtu << Hex("02 03 00 0E 00 01 E5 FB FF 00") << Rtu(2, "03 00 0E 00 01") << Rtu(2, "03 02 08 9B");
    QTest::newRow("TCP: another unit id") << kModbusTcp << Mbap(1, 3, "03 00 0E 00 01")
                                          << Mbap(2, 2, "03 00 0E 00 01") << Mbap(2, 2, "03 02 08 9B");
    QTest::newRow("TCP: protocol id not 0") << kModbusTcp << Mbap(1, 2, "03 00 0E 00 01", 1)
                                            << Mbap(2, 2, "03 00 0E 00 01") << Mbap(2, 2, "03 02 08 9B");
    QTest::newRow("TCP: function the meter lacks") << kModbusTcp << Mbap(1, 2, "04 00 0E 00 01")
                                                   << Mbap(2, 2, "03 00 0E 00 01") << Mbap(2, 2, "03 02 08 9B");
    // A write whose byte count disagrees with its register count.
    QTest::newRow("TCP: malformed write") << kModbusTcp << Mbap(1, 2, "10 00 33 00 01 04 09 C4 00 00")
                                          << Mbap(2, 2, "03 00 0E 00 01") << Mbap(2, 2, "03 02 08 9B");
}

void TestFakeMeter::tcpIgnoresWhatIsNotItsOwn()
{
    QFETCH(int, framing);
    QFETCH(QByteArray, ignored);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    FakeMeter meter;
    meter.SetVoltage(220.3);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming(framing)));
    Peer peer(ConnectTcp(meter.TcpPort()));
    QVERIFY(peer.IsOpen());
    // Had the first bytes been answered, their reply would come first.
    QVERIFY(peer.Write(ignored + request));
    QCOMPARE(peer.Read(reply.size()), reply);
    QCOMPARE(meter.RequestsReceived(), 1);
}

void TestFakeMeter::badMbapLengthEndsConnection()
{
    FakeMeter meter;
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    Peer peer(ConnectTcp(meter.TcpPort()));
    QVERIFY(peer.IsOpen());
    // Length 0: there is no telling where the next header starts.
    QVERIFY(peer.Write(Hex("00 01 00 00 00 00 02 03 00 0E 00 01")));
    QVERIFY(peer.SeesEnd());
    QCOMPARE(meter.RequestsReceived(), 0);
    Peer next(ConnectTcp(meter.TcpPort()));
    QVERIFY(next.IsOpen());
    QVERIFY(next.Write(Mbap(2, 2, "03 00 0E 00 01")));
    QCOMPARE(next.Read(11), Mbap(2, 2, "03 02 08 98"));
}

void TestFakeMeter::crcFaultsOverTcp()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetCorruptCrc(true);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    {
        Peer peer(ConnectTcp(meter.TcpPort()));
        QVERIFY(peer.IsOpen());
        // No CRC travels, so none can be corrupted.
        QVERIFY(peer.Write(Mbap(5, 2, "03 00 0E 00 01")));
        QCOMPARE(peer.Read(11), Mbap(5, 2, "03 02 08 9B"));
        // Another device's address becomes the unit id.
        meter.SetFaultHook([](const ModbusRequest &) {
            FakeMeterReplyFault fault;
            fault.foreignAddress = 7;
            return fault;
        });
        QVERIFY(peer.Write(Mbap(6, 2, "03 00 0E 00 01")));
        QCOMPARE(peer.Read(11), Mbap(6, 7, "03 02 08 9B"));
    }
    meter.StopListening();
    meter.SetFaultHook(FakeMeterFaultHook());

    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::Rtu));
    Peer peer(ConnectTcp(meter.TcpPort()));
    QVERIFY(peer.IsOpen());
    const QByteArray clean = Rtu(2, "03 02 08 9B");
    QVERIFY(peer.Write(Rtu(2, "03 00 0E 00 01")));
    const QByteArray corrupted = peer.Read(clean.size());
    QCOMPARE(corrupted.size(), clean.size());
    QCOMPARE(corrupted.left(5), clean.left(5));
    QVERIFY(corrupted.right(2) != clean.right(2));
}

void TestFakeMeter::tcpDropAndListenAgain()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    const quint16 port = meter.TcpPort();
    const QByteArray request = Mbap(1, 2, "03 00 0E 00 01");
    const QByteArray reply = Mbap(1, 2, "03 02 08 9B");

    Peer before(ConnectTcp(port));
    QVERIFY(before.IsOpen());
    QVERIFY(before.Write(request));
    QCOMPARE(before.Read(reply.size()), reply);
    meter.DropTcpConnections();
    QVERIFY(before.SeesEnd());

    // The port still listens: the client reconnects.
    Peer reconnected(ConnectTcp(port));
    QVERIFY(reconnected.IsOpen());
    QVERIFY(reconnected.Write(request));
    QCOMPARE(reconnected.Read(reply.size()), reply);

    meter.StopListening();
    QCOMPARE(meter.TcpPort(), quint16(0));
    QVERIFY(reconnected.SeesEnd());
    QCOMPARE(ConnectTcp(port), -1);

    // Right after, on the same port, despite its old connections.
    QVERIFY(meter.ListenTcp(port, FakeMeterFraming::ModbusTcp));
    QCOMPARE(meter.TcpPort(), port);
    QVERIFY(!meter.ListenTcp(0, FakeMeterFraming::ModbusTcp)); // one port at a time
    Peer after(ConnectTcp(port));
    QVERIFY(after.IsOpen());
    QVERIFY(after.Write(request));
    QCOMPARE(after.Read(reply.size()), reply);
    QCOMPARE(meter.RequestsReceived(), 3);
}

void TestFakeMeter::newConnectionReplacesOld()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::Rtu));
    Peer old(ConnectTcp(meter.TcpPort()));
    QVERIFY(old.IsOpen());
    const QByteArray reply = Rtu(2, "03 02 08 9B");
    QVERIFY(old.Write(Rtu(2, "03 00 0E 00 01")));
    QCOMPARE(old.Read(reply.size()), reply);

    Peer replacing(ConnectTcp(meter.TcpPort()));
    QVERIFY(replacing.IsOpen());
    QVERIFY(old.SeesEnd());
    QVERIFY(replacing.Write(Rtu(2, "03 00 0E 00 01")));
    QCOMPARE(replacing.Read(reply.size()), reply);
}

void TestFakeMeter::busBehindTcpGateway()
{
    FakeMeter first;
    FakeMeter second;
    first.SetAddress(1);
    first.SetVoltage(230.0);
    second.SetVoltage(220.3);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    Peer peer(ConnectTcp(bus.TcpPort()));
    QVERIFY(peer.IsOpen());

    QVERIFY(peer.Write(Mbap(1, 2, "03 00 0E 00 01") + Mbap(2, 1, "03 00 0E 00 01")));
    const QByteArray replies = Mbap(1, 2, "03 02 08 9B") + Mbap(2, 1, "03 02 08 FC");
    QCOMPARE(peer.Read(replies.size()), replies);
    QCOMPARE(first.RequestsReceived(), 1);
    QCOMPARE(second.RequestsReceived(), 1);
}

void TestFakeMeter::libmodbusAsModbusTcpMaster()
{
#ifndef METER_HAVE_LIBMODBUS
    QSKIP("built without libmodbus");
#else
    FakeMeter meter;
    meter.SetAddress(9);
    meter.SetVoltage(220.3);
    meter.SetEnergy(40000);
    meter.SetStandardWriteEcho(true); // libmodbus knows only the standard acknowledgement
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::ModbusTcp));
    const auto closeAndFree = [](modbus_t *ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    };
    std::unique_ptr<modbus_t, decltype(closeAndFree)> ctx(modbus_new_tcp("127.0.0.1", meter.TcpPort()),
                                                          closeAndFree);
    QVERIFY(ctx);
    QCOMPARE(modbus_set_slave(ctx.get(), 9), 0);
    QCOMPARE(modbus_set_response_timeout(ctx.get(), kReplyWaitMs / 1000, 0), 0);
    QCOMPARE(modbus_connect(ctx.get()), 0);

    std::uint16_t registers[2] = {};
    QCOMPARE(modbus_read_registers(ctx.get(), 0x000E, 1, registers), 1);
    QCOMPARE(int(registers[0]), 2203);
    QCOMPARE(modbus_read_registers(ctx.get(), 0x0017, 2, registers), 2);
    QCOMPARE(int(registers[0]), 40000); // low word first
    QCOMPARE(int(registers[1]), 0);
    const std::uint16_t voltageThreshold[] = {2300};
    QCOMPARE(modbus_write_registers(ctx.get(), 0x0033, 1, voltageThreshold), 1);
    QCOMPARE(meter.Thresholds().voltage, 230.0);
    QCOMPARE(modbus_read_registers(ctx.get(), 0x0013, 1, registers), -1);
    QCOMPARE(errno, int(EMBXILADD));
    QCOMPARE(meter.RequestsReceived(), 4);
#endif
}

void TestFakeMeter::parserOutcomes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");

    const int needMore = int(ParseStatus::NeedMore);
    const int frame = int(ParseStatus::Frame);
    const int garbage = int(ParseStatus::Garbage);
    QTest::newRow("empty") << QByteArray() << needMore << 0;
    QTest::newRow("one byte") << Hex("02") << needMore << 0;
    QTest::newRow("read, 7 of 8 bytes") << Hex("02 03 00 0E 00 01 E5") << needMore << 0;
    QTest::newRow("read") << Hex("02 03 00 0E 00 01 E5 FA 02") << frame << 8;
    QTest::newRow("read, bad CRC") << Hex("02 03 00 0E 00 01 E5 FB") << garbage << 1;
    QTest::newRow("unknown function") << Rtu(2, "06 00 0E 00 01") << garbage << 1;
    QTest::newRow("input read") << Rtu(2, "04 00 0E 00 01") << frame << 8;
    QTest::newRow("write header only") << Hex("02 10 00 33 00 01") << needMore << 0;
    QTest::newRow("write, byte count mismatch") << Hex("02 10 00 33 00 01 04 09 C4 00 00") << garbage << 1;
    QTest::newRow("write, zero registers") << Hex("02 10 00 33 00 00 00 00 00") << garbage << 1;
    QTest::newRow("write") << Hex("02 10 00 33 00 01 02 09 C4 B0 A0") << frame << 11;
}

void TestFakeMeter::parserOutcomes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, consumed);
    ModbusRequest request;
    const ParseOutcome outcome = ParseModbusRequest(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                                    static_cast<std::size_t>(bytes.size()), request);
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(int(outcome.consumed), consumed);
    if (outcome.status == ParseStatus::Frame) {
        QCOMPARE(int(request.address), 2);
        QCOMPARE(int(request.firstRegister), bytes.at(3) & 0xFF);
    }
}

void TestFakeMeter::faultsOfContent()
{
    FakeMeter meter;
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    const QByteArray write = Hex("02 10 00 33 00 01 02 09 C4 B0 A0");

    meter.SetCorruptCrc(true);
    const QByteArray corrupted = meter.HandleBytes(voltage).value(0);
    QCOMPARE(corrupted.size(), 7);
    QCOMPARE(corrupted.left(5), Hex("02 03 02 08 98"));
    QVERIFY(corrupted.right(2) != Hex("FA 2E")); // the good CRC of 220.0 V

    meter.ClearFaults();
    meter.SetStandardWriteEcho(true);
    QCOMPARE(meter.HandleBytes(write), QList<QByteArray>{Hex("02 10 00 33 00 01 F1 F5")});

    meter.ClearFaults();
    meter.SetSilentRegister(0x000E, true);
    QVERIFY(meter.HandleBytes(voltage).isEmpty());
    QCOMPARE(meter.HandleBytes(write).size(), 1);
    meter.SetSilent(true);
    QVERIFY(meter.HandleBytes(write).isEmpty());
    QCOMPARE(meter.RequestsFor(0x000E), 2); // silence still counts the request
    QCOMPARE(meter.RequestsFor(0x0033), 3);
}

void TestFakeMeter::energyFollowsLoadWithTimeScale()
{
    FakeMeter meter;
    meter.SetEnergy(1000);
    meter.SetPower(3600);
    QTest::qWait(50);
    QCOMPARE(meter.Energy(), 1000); // frozen by default
    // 3600 W for an hour of simulated time per real second: 3600 counts per second.
    meter.SetTimeScale(3600);
    // Working time counts whole minutes, a sixtieth of a real second here.
    QTRY_VERIFY_WITH_TIMEOUT(meter.Energy() > 1000 && meter.WorkTime() > 0, 2000);
    meter.SetTimeScale(0);
    const std::int32_t frozen = meter.Energy();
    QTest::qWait(50);
    QCOMPARE(meter.Energy(), frozen);
}

void TestFakeMeter::countsRequests()
{
    FakeMeter meter;
    const QByteArray voltage = Hex("02 03 00 0E 00 01 E5 FA");
    const QByteArray energy = Hex("02 03 00 17 00 02 74 3C");
    meter.HandleBytes(voltage + energy + voltage);
    QCOMPARE(meter.RequestsReceived(), 3);
    QCOMPARE(meter.RequestsFor(0x000E), 2);
    QCOMPARE(meter.RequestsFor(0x0017), 1);
    QCOMPARE(meter.RequestsFor(0x000F), 0);
    QCOMPARE(meter.RepliesSent(), 0); // nothing went out on a line
}

void TestFakeMeter::servesEveryBuiltinProfileOverALine_data()
{
    QTest::addColumn<QString>("id");
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All())
        QTest::newRow(qPrintable(profile.id)) << profile.id;
}

void TestFakeMeter::servesEveryBuiltinProfileOverALine()
{
    QFETCH(QString, id);
    const MeterProfile profile = BuiltinProfile(id);
    QCOMPARE(profile.id, id);
    const PhysicalState state;
    FakeMeter meter;
    meter.SetProfile(profile);
    Apply(state, meter);
    QVERIFY(meter.OpenPty());
    SerialPortOperator line;
    QVERIFY(line.Open(meter.PortPath(), QStringLiteral("meter"), 9600));

    // Every value once from the block reads of the plan, once on its own.
    int checked = 0;
    for (const ReadBlock &block : PlanReads(profile)) {
        const QVector<quint16> words = ReadThroughLine(line, profile.function, block.first, block.count);
        QCOMPARE(words.size(), block.count);
        for (int q = 0; q < kProfileQuantityCount; ++q) {
            const auto quantity = static_cast<ProfileQuantity>(q);
            const ProfileValue *value = profile.Value(quantity);
            const quint16 *inBlock = value ? WordsOf(block, words, *value) : nullptr;
            if (!inBlock)
                continue;
            const QVector<quint16> own = ReadThroughLine(line, profile.function, value->reg, RegisterCount(value->type));
            QCOMPARE(own.size(), RegisterCount(value->type));
            const double expected = Expected(quantity, *value, state);
            QCOMPARE(DecodeProfileValue(*value, inBlock), expected);
            QCOMPARE(DecodeProfileValue(*value, own.constData()), expected);
            // The counts of what the meter reports: the state's own where its register carries them.
            if (quantity == ProfileQuantity::Energy)
                QCOMPARE(EnergyCounts(*value, DecodeProfileValue(*value, inBlock)),
                         std::optional<qint32>(static_cast<qint32>(std::lround(expected * value->countsPerUnit))));
            ++checked;
        }
    }
    const int values = int(std::count_if(profile.values.begin(), profile.values.end(), [](const auto &v) { return v.has_value(); }));
    QCOMPARE(checked, values);
    // A read with the function the model lacks: refused, but by the program's
    // own meter not answered at all.
    const int otherFunction = profile.function == 3 ? 4 : 3;
    const ProfileValue *voltage = profile.Value(ProfileQuantity::Voltage);
    QCOMPARE(line.ExchangeNow(ReadRegistersRequest(otherFunction, voltage->reg, 1)).status,
             profile.hasThresholds ? ExchangeStatus::NoReply : ExchangeStatus::Exception);
}

void TestFakeMeter::defaultBlockHoldsThePerValueRegisters()
{
    FakeMeter meter;
    Apply(PhysicalState(), meter);
    const QList<QByteArray> block = meter.HandleBytes(Rtu(2, "03 00 0E 00 12"));
    QCOMPARE(block.size(), 1);
    QCOMPARE(block[0].size(), 5 + 36);
    const QByteArray data = block[0].mid(3, 36);
    // Each per-value frame's data stands at its register's place; the unused
    // registers 0x13-0x16, 0x1B and 0x1C read as 0.
    const struct {
        const char *request;
        int reg;
        int count;
    } reads[] = {{"03 00 0E 00 01", 0x0E, 1}, {"03 00 0F 00 02", 0x0F, 2}, {"03 00 11 00 02", 0x11, 2},
                 {"03 00 17 00 02", 0x17, 2}, {"03 00 19 00 01", 0x19, 1}, {"03 00 1A 00 01", 0x1A, 1},
                 {"03 00 1D 00 01", 0x1D, 1}, {"03 00 1E 00 01", 0x1E, 1}, {"03 00 1F 00 01", 0x1F, 1}};
    QByteArray expected(36, '\0');
    for (const auto &read : reads) {
        const QList<QByteArray> one = meter.HandleBytes(Rtu(2, read.request));
        QCOMPARE(one.size(), 1);
        expected.replace(2 * (read.reg - 0x0E), 2 * read.count, one[0].mid(3, 2 * read.count));
    }
    QCOMPARE(data.toHex(' '), expected.toHex(' '));
    QVERIFY(data.mid(2 * (0x13 - 0x0E), 8) == QByteArray(8, '\0'));
}

void TestFakeMeter::readsInsideAndOutsideTheMap_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyHead"); // address, function, then byte count or exception code

    const QString d = kDefaultProfileId;
    const QString sdm = QStringLiteral("sdm120");
    QTest::newRow("default: the whole map") << d << Rtu(2, "03 00 0E 00 12") << Hex("02 03 24");
    QTest::newRow("default: from a gap's edge to a value") << d << Rtu(2, "03 00 12 00 06") << Hex("02 03 0C");
    QTest::newRow("default: starting in a gap") << d << Rtu(2, "03 00 13 00 04") << Hex("02 83 02");
    QTest::newRow("default: one before the map") << d << Rtu(2, "03 00 0D 00 02") << Hex("02 83 02");
    QTest::newRow("default: one past the map") << d << Rtu(2, "03 00 1F 00 02") << Hex("02 83 02");
    QTest::newRow("default: thresholds") << d << Rtu(2, "03 00 32 00 0A") << Hex("02 03 14");
    QTest::newRow("default: 126 registers") << d << Rtu(2, "03 00 0E 00 7E") << Hex("02 83 03");
    QTest::newRow("sdm120: voltage to power") << sdm << Rtu(2, "04 00 00 00 0E") << Hex("02 04 1C");
    QTest::newRow("sdm120: energy") << sdm << Rtu(2, "04 00 48 00 02") << Hex("02 04 04");
    QTest::newRow("sdm120: no thresholds") << sdm << Rtu(2, "04 00 32 00 0A") << Hex("02 84 02");
    QTest::newRow("sdm120: holding registers") << sdm << Rtu(2, "03 00 00 00 02") << Hex("02 83 01");
    QTest::newRow("sdm120: no clear") << sdm << Rtu(2, "10 01 54 00 02 04 00 00 00 00") << Hex("02 90 02");
    QTest::newRow("sdm120: no threshold write") << sdm << Rtu(2, "10 00 33 00 01 02 09 C4") << Hex("02 90 02");
}

void TestFakeMeter::readsInsideAndOutsideTheMap()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyHead);
    FakeMeter meter;
    meter.SetProfile(BuiltinProfile(profile));
    meter.SetEnergy(5000);
    const QList<QByteArray> replies = meter.HandleBytes(request);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].left(3).toHex(' '), replyHead.toHex(' '));
    const bool exception = (replyHead.at(1) & 0x80) != 0;
    QCOMPARE(replies[0].size(), exception ? 5 : 5 + (replyHead.at(2) & 0xFF));
    // A refused clear leaves the energy as it was.
    QCOMPARE(meter.Energy(), 5000);
}

void TestFakeMeter::blockReadsRefusedOnRequest()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetBlockReads(false);
    QCOMPARE(meter.HandleBytes(Rtu(2, "03 00 0E 00 12")), QList<QByteArray>{Rtu(2, "83 03")});
    // The per-value frames, the threshold block among them, are answered byte for byte as before.
    QCOMPARE(meter.HandleBytes(Hex("02 03 00 0E 00 01 E5 FA")), QList<QByteArray>{Hex("02 03 02 08 9B BA 2F")});
    QCOMPARE(meter.HandleBytes(Rtu(2, "03 00 0F 00 02")).value(0).size(), 9);
    QCOMPARE(meter.HandleBytes(Rtu(2, "03 00 32 00 0A")).value(0).size(), 25);
    meter.SetBlockReads(true);
    QCOMPARE(meter.HandleBytes(Rtu(2, "03 00 0E 00 12")).value(0).size(), 41);

    meter.SetProfile(BuiltinProfile(QStringLiteral("sdm120")));
    meter.SetBlockReads(false);
    QCOMPARE(meter.HandleBytes(Rtu(2, "04 00 00 00 08")), QList<QByteArray>{Rtu(2, "84 03")});
    QCOMPARE(meter.HandleBytes(Rtu(2, "04 00 00 00 02")).value(0).size(), 9);
}

void TestFakeMeter::answersOnlyAtItsBaudRate()
{
    FakeMeter meter;
    meter.SetVoltage(220.3);
    meter.SetRequiredBaudRate(19200);
    QVERIFY(meter.OpenPty());
    {
        SerialPortOperator line;
        QVERIFY(line.Open(meter.PortPath(), QStringLiteral("meter"), 9600));
        QCOMPARE(meter.LineBaudRate(), 9600);
        QCOMPARE(line.ExchangeNow(QueryVoltageRequest()).status, ExchangeStatus::NoReply);
        QCOMPARE(meter.RequestsReceived(), 0);
    }
    SerialPortOperator line;
    QVERIFY(line.Open(meter.PortPath(), QStringLiteral("meter"), 19200));
    QCOMPARE(meter.LineBaudRate(), 19200);
    ExchangeResult result = line.ExchangeNow(QueryVoltageRequest());
    const auto voltage = TakeResponse<QueryVoltageResponse>(result);
    QVERIFY(voltage);
    QCOMPARE(voltage->GetValue(), 220.3);
    // Off a line there is no baud rate to refuse.
    QCOMPARE(meter.HandleBytes(Hex("02 03 00 0E 00 01 E5 FA")).size(), 1);
}

void TestFakeMeter::busOfDifferentProfiles()
{
    FakeMeter own;
    FakeMeter eastron;
    FakeMeter pzem;
    own.SetAddress(1);
    eastron.SetAddress(7);
    eastron.SetProfile(BuiltinProfile(QStringLiteral("sdm120")));
    pzem.SetAddress(9);
    pzem.SetProfile(BuiltinProfile(QStringLiteral("pzem004t")));
    pzem.SetBlockReads(false);
    for (FakeMeter *meter : {&own, &eastron, &pzem})
        meter->SetVoltage(231.4);
    FakeBus bus;
    bus.Attach(own);
    bus.Attach(eastron);
    bus.Attach(pzem);
    QVERIFY(bus.OpenPty());
    SerialPortOperator line;
    QVERIFY(line.Open(bus.PortPath(), QStringLiteral("bus"), 9600));

    QCOMPARE(ReadThroughLine(line, 3, 0x0E, 1, 1), QVector<quint16>{2314});
    const QVector<quint16> floatWords = ReadThroughLine(line, 4, 0, 2, 7);
    QCOMPARE(floatWords, (QVector<quint16>{0x4367, 0x6666})); // 231.4f, high word first
    QCOMPARE(DecodeProfileValue(*eastron.Profile().Value(ProfileQuantity::Voltage), floatWords.constData()),
             double(231.4f));
    QCOMPARE(ReadThroughLine(line, 4, 0, 1, 9), QVector<quint16>{2314});
    // The block-less meter refuses a block; its neighbours are not disturbed.
    QCOMPARE(line.ExchangeNow(ReadRegistersRequest(4, 0, 10), 9).status, ExchangeStatus::Exception);
    QCOMPARE(ReadThroughLine(line, 4, 0, 14, 7).size(), 14);
    // A function no meter at that address has: silence, not another meter's answer.
    QCOMPARE(line.ExchangeNow(ReadRegistersRequest(4, 0x0E, 1), 1).status, ExchangeStatus::NoReply);
    QCOMPARE(own.RequestsReceived(), 1);
    QCOMPARE(eastron.RequestsReceived(), 2);
    QCOMPARE(pzem.RequestsReceived(), 2);
}

void TestFakeMeter::busMetersAtTheirOwnBaudRates()
{
    FakeMeter slow;
    FakeMeter fast;
    slow.SetAddress(3);
    slow.SetRequiredBaudRate(9600);
    fast.SetAddress(4);
    fast.SetProfile(BuiltinProfile(QStringLiteral("sdm230")));
    fast.SetRequiredBaudRate(19200);
    FakeBus bus;
    bus.Attach(slow);
    bus.Attach(fast);
    QVERIFY(bus.OpenPty());
    for (const int baud : {9600, 19200}) {
        SerialPortOperator line;
        QVERIFY(line.Open(bus.PortPath(), QStringLiteral("bus"), baud));
        QCOMPARE(bus.LineBaudRate(), baud);
        // The one at this rate first: after a silence the line resynchronises
        // with a read of its own before the next request.
        const bool slowRate = baud == 9600;
        const ReadRegistersRequest slowRead(3, 0x0E, 1);
        const ReadRegistersRequest fastRead(4, 0, 2);
        QCOMPARE(line.ExchangeNow(slowRate ? slowRead : fastRead, slowRate ? 3 : 4).status, ExchangeStatus::Answered);
        QCOMPARE(line.ExchangeNow(slowRate ? fastRead : slowRead, slowRate ? 4 : 3).status, ExchangeStatus::NoReply);
    }
    QCOMPARE(slow.RequestsReceived(), 1);
    QCOMPARE(fast.RequestsReceived(), 1);
}

QTEST_GUILESS_MAIN(TestFakeMeter)
#include "test_fakemeter.moc"
