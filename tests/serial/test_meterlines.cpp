// Meters reached the ways installations are wired: several addresses on one
// line, and TCP gateways in both framings, polled by the real cycle.
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "data/serieskey.h"
#include "protocol/request.h"
#include "serial/seriallink.h"
#include "serial/serialportmgr.h"
#include "serial/serialportoperator.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include "fakebus.h"

#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

double LatestVoltage(const QString &meter)
{
    double value = 0;
    qint64 msecs = 0;
    return RealtimeDataMgr::GetInstance()->GetLatest(SeriesKey(meter, Quantity::Voltage), value, msecs) ? value : -1;
}

bool Online(const QString &meter)
{
    MeterStatus status;
    return RealtimeDataMgr::GetInstance()->GetMeterStatus(meter, status) && status.online;
}

MeterEndpoint TcpEndpoint(quint16 port, LineKind kind, int address = kMeterAddress)
{
    MeterEndpoint endpoint;
    endpoint.kind = kind;
    endpoint.device = QStringLiteral("127.0.0.1");
    endpoint.tcpPort = port;
    endpoint.address = address;
    return endpoint;
}

} // namespace

Q_DECLARE_METATYPE(LineKind)

class TestMeterLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void meterNames_data();
    void meterNames();
    void twoAddressesOnOneLine();
    void gateway_data();
    void gateway();
    void gatewayAwayForLong();
    void gatewayUnreachable();

private:
    MeterFixture m_fixture;
};

void TestMeterLines::initTestCase()
{
    QVERIFY(m_fixture.Start());
}

void TestMeterLines::cleanup()
{
    m_fixture.Reset();
}

void TestMeterLines::meterNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("tcpPort");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    // Meters at the default address keep the names meter.db and the store already hold.
    QTest::newRow("serial, address 2") << int(LineKind::Serial) << "COM3" << 0 << 2 << "COM3" << "COM3";
    QTest::newRow("serial, address 5") << int(LineKind::Serial) << "COM3" << 0 << 5 << "COM3#5" << "COM3";
    QTest::newRow("by-id path") << int(LineKind::Serial) << "/dev/serial/by-id/usb-FTDI-if00" << 0 << 17
                                << "/dev/serial/by-id/usb-FTDI-if00#17" << "/dev/serial/by-id/usb-FTDI-if00";
    QTest::newRow("gateway, address 2") << int(LineKind::RtuOverTcp) << "10.0.0.7" << 502 << 2 << "10.0.0.7:502"
                                        << "10.0.0.7:502";
    QTest::newRow("gateway, address 9") << int(LineKind::ModbusTcp) << "gw" << 4196 << 9 << "gw:4196#9"
                                        << "gw:4196";
    // In brackets: "::1:502" could be host "::1" port 502 or host "::1:502".
    QTest::newRow("IPv6 loopback gateway") << int(LineKind::RtuOverTcp) << GatewayHost("[::1]") << 502 << 2
                                           << "[::1]:502" << "[::1]:502";
    QTest::newRow("IPv6 gateway typed bare, address 7")
        << int(LineKind::ModbusTcp) << GatewayHost(" fd00::5 ") << 1502 << 7 << "[fd00::5]:1502#7" << "[fd00::5]:1502";
}

void TestMeterLines::meterNames()
{
    QFETCH(int, kind);
    QFETCH(QString, device);
    QFETCH(int, tcpPort);
    QFETCH(int, address);
    QFETCH(QString, name);
    QFETCH(QString, line);
    MeterEndpoint endpoint;
    endpoint.kind = static_cast<LineKind>(kind);
    endpoint.device = device;
    endpoint.tcpPort = tcpPort;
    endpoint.address = address;
    QCOMPARE(endpoint.MeterName(), name);
    QCOMPARE(endpoint.LineName(), line);
}

// Two meters on one RS-485 line: one port, one queue, each reading its own.
void TestMeterLines::twoAddressesOnOneLine()
{
    FakeMeter first;
    FakeMeter second;
    first.SetVoltage(221.0);
    first.SetEnergy(1000);
    second.SetAddress(7);
    second.SetVoltage(238.0);
    second.SetEnergy(5000);
    FakeBus bus;
    bus.Attach(first);
    bus.Attach(second);
    QVERIFY(bus.OpenPty());
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenMeter(SerialEndpoint(bus.PortPath(), 9600, 2), QStringLiteral("first")));
    QVERIFY(ports->OpenMeter(SerialEndpoint(bus.PortPath(), 9600, 7), QStringLiteral("second")));
    const QString firstName = bus.PortPath();
    const QString secondName = bus.PortPath() + QStringLiteral("#7");
    m_fixture.Forget(firstName);
    m_fixture.Forget(secondName);
    QCOMPARE(ports->GetAliasList(), (QStringList{"first", "second"}));
    QCOMPARE(ports->GetOperator(firstName), ports->GetOperator(secondName));

    QVERIFY(RunPollingCycle());
    QCOMPARE(LatestVoltage(firstName), 221.0);
    QCOMPARE(LatestVoltage(secondName), 238.0);
    QVERIFY(Online(firstName) && Online(secondName));
    // Small rises: the cycles run back to back, not 5 s apart.
    first.SetEnergy(1001);
    second.SetEnergy(5002);
    QVERIFY(RunPollingCycle());
    const int today = EnergyDbMgr::CurrentDayNumber();
    int energy = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(firstName, today, energy));
    QCOMPARE(energy, 1);
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(secondName, today, energy));
    QCOMPARE(energy, 2);

    // A request of the window goes to the current meter's own address.
    QVERIFY(ports->SetCurrentPortByAlias(QStringLiteral("second")));
    ExchangeResult result = ports->ExchangeNow(QueryVoltageRequest());
    const auto voltage = TakeResponse<QueryVoltageResponse>(result);
    QVERIFY(voltage);
    QCOMPARE(voltage->GetValue(), 238.0);

    // Closing one meter keeps the line for the other.
    QVERIFY(ports->ClosePort(secondName));
    QVERIFY(ports->GetOperator(firstName)->IsOpen());
    QVERIFY(RunPollingCycle());
    QVERIFY(Online(firstName));
}

void TestMeterLines::gateway_data()
{
    QTest::addColumn<LineKind>("kind");
    QTest::newRow("RTU over TCP") << LineKind::RtuOverTcp;
    QTest::newRow("Modbus TCP") << LineKind::ModbusTcp;
}

// A meter behind a TCP gateway is polled like a serial one; a dropped
// connection is an offline meter until the line reconnects by itself.
void TestMeterLines::gateway()
{
    QFETCH(LineKind, kind);
    FakeMeter meter;
    meter.SetAddress(3);
    meter.SetVoltage(229.5);
    QVERIFY(meter.ListenTcp(0, kind == LineKind::ModbusTcp ? FakeMeterFraming::ModbusTcp : FakeMeterFraming::Rtu));
    const MeterEndpoint endpoint = TcpEndpoint(meter.TcpPort(), kind, 3);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenMeter(endpoint, QStringLiteral("gateway")));
    const QString name = endpoint.MeterName();
    m_fixture.Forget(name);
    QCOMPARE(name, QStringLiteral("127.0.0.1:%1#3").arg(meter.TcpPort()));

    QVERIFY(RunPollingCycle());
    QCOMPARE(LatestVoltage(name), 229.5);
    QVERIFY(Online(name));

    meter.StopListening();
    QVERIFY(RunPollingCycle());
    QVERIFY(!Online(name));

    QVERIFY(meter.ListenTcp(endpoint.tcpPort, kind == LineKind::ModbusTcp ? FakeMeterFraming::ModbusTcp
                                                                         : FakeMeterFraming::Rtu));
    meter.SetVoltage(231.0);
    // The line comes back by itself; every cycle meanwhile finds it offline.
    QTRY_VERIFY_WITH_TIMEOUT(ports->GetOperator(name)->IsOpen(), 15000);
    QVERIFY(RunPollingCycle());
    QVERIFY(Online(name));
    QCOMPARE(LatestVoltage(name), 231.0);
}

// A gateway that stays away past the first retries is still tried, ever
// less often, and the line comes back once the gateway listens again.
void TestMeterLines::gatewayAwayForLong()
{
    FakeMeter meter;
    meter.SetAddress(3);
    meter.SetVoltage(229.5);
    QVERIFY(meter.ListenTcp(0, FakeMeterFraming::Rtu));
    const MeterEndpoint endpoint = TcpEndpoint(meter.TcpPort(), LineKind::RtuOverTcp, 3);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(ports->OpenMeter(endpoint, QStringLiteral("gateway")));
    const QString name = endpoint.MeterName();
    m_fixture.Forget(name);
    const std::shared_ptr<SerialPortOperator> line = ports->GetOperator(name);
    QVERIFY(line);
    // The attempts the line makes while nobody listens, taken queued from its
    // thread and counted in this one.
    auto *socket = line->Link()->findChild<QTcpSocket *>();
    QVERIFY(socket);
    qRegisterMetaType<QAbstractSocket::SocketError>();
    int refused = 0;
    QObject counter;
    connect(socket, &QAbstractSocket::errorOccurred, &counter, [&refused](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ConnectionRefusedError)
            ++refused;
    });

    meter.StopListening();
    QTRY_VERIFY(!line->IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(refused >= 2, 8 * SerialLink::kFirstReconnectMs);
    QVERIFY(!line->IsOpen());

    QVERIFY(meter.ListenTcp(endpoint.tcpPort, FakeMeterFraming::Rtu));
    meter.SetVoltage(231.0);
    QTRY_VERIFY_WITH_TIMEOUT(line->IsOpen(), 2 * SerialLink::kLastReconnectMs);
    ExchangeResult result = line->ExchangeNow(QueryVoltageRequest(), 3);
    const auto voltage = TakeResponse<QueryVoltageResponse>(result);
    QVERIFY(voltage);
    QCOMPARE(voltage->GetValue(), 231.0);
}

void TestMeterLines::gatewayUnreachable()
{
    // A port nobody listens on: bind one, then let it go.
    quint16 port = 0;
    {
        FakeMeter probe;
        QVERIFY(probe.ListenTcp(0, FakeMeterFraming::Rtu));
        port = probe.TcpPort();
        probe.StopListening();
    }
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    QVERIFY(!ports->OpenMeter(TcpEndpoint(port, LineKind::RtuOverTcp), QStringLiteral("nobody")));
    QVERIFY(!ports->HasPort(TcpEndpoint(port, LineKind::RtuOverTcp).MeterName()));
}

QTEST_GUILESS_MAIN(TestMeterLines)
#include "test_meterlines.moc"
