// meter-sim: one fake meter on a pseudo-terminal (its path is printed), on a
// serial device (--port, --baud) or on a loopback TCP port (--tcp, --framing;
// 127.0.0.1:port is printed), served until SIGINT or SIGTERM.
#include "fakemeter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

bool ReadDouble(const QCommandLineParser &parser, const QString &name, double &value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toDouble(&ok);
    if (!ok)
        std::fprintf(stderr, "meter-sim: --%s needs a number\n", qPrintable(name));
    return ok;
}

bool ReadInt(const QCommandLineParser &parser, const QString &name, int low, int high, int &value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high) {
        std::fprintf(stderr, "meter-sim: --%s needs a whole number from %d to %d\n", qPrintable(name), low, high);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before any thread starts, so only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meter-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated single-phase meter (Modbus device address 2 unless --address). Without --port or "
        "--tcp it serves a pseudo-terminal and prints its path."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Serve this serial device instead of a pseudo-terminal."),
         QStringLiteral("device")},
        {QStringLiteral("baud"), QStringLiteral("Baud rate of --port (default 9600)."), QStringLiteral("n"),
         QStringLiteral("9600")},
        {QStringLiteral("tcp"),
         QStringLiteral("Serve TCP port 127.0.0.1:<port> instead of a pseudo-terminal, one client at a time; "
                        "0 takes any free port. 127.0.0.1:<port> is printed."),
         QStringLiteral("port")},
        {QStringLiteral("framing"),
         QStringLiteral("Framing on --tcp: rtu, the RTU frames as a transparent serial gateway passes them, or "
                        "tcp, Modbus TCP with the unit id as address (default rtu)."),
         QStringLiteral("rtu|tcp"), QStringLiteral("rtu")},
        {QStringLiteral("address"), QStringLiteral("Modbus device address, 1 to 247 (default 2)."),
         QStringLiteral("n")},
        {QStringLiteral("voltage"), QStringLiteral("Voltage in V (default 220)."), QStringLiteral("V")},
        {QStringLiteral("current"), QStringLiteral("Current in A (default 1)."), QStringLiteral("A")},
        {QStringLiteral("load"), QStringLiteral("Active power in W; the energy grows with it (default 220)."),
         QStringLiteral("W")},
        {QStringLiteral("energy"), QStringLiteral("Initial energy count, 0.001 kWh each (default 0)."),
         QStringLiteral("count")},
        {QStringLiteral("temperature"), QStringLiteral("Temperature in degrees C (default 25)."),
         QStringLiteral("C")},
        {QStringLiteral("frequency"), QStringLiteral("Frequency in Hz (default 50)."), QStringLiteral("Hz")},
        {QStringLiteral("power-factor"), QStringLiteral("Power factor (default 1)."), QStringLiteral("pf")},
        {QStringLiteral("time-scale"),
         QStringLiteral("Simulated seconds per real second for energy and working time (default 1)."),
         QStringLiteral("x"), QStringLiteral("1")},
        {QStringLiteral("flood"),
         QStringLiteral("Another device on the line sends without pause, besides the meter: random bytes, or "
                        "with --framing tcp well-formed Modbus TCP frames of another unit; n bytes per second, "
                        "0 as fast as the line takes them."),
         QStringLiteral("n")},
    });
    parser.process(app);

    double voltage = 220, current = 1, load = 220, energy = 0, temperature = 25, frequency = 50, pf = 1, scale = 1;
    if (!ReadDouble(parser, QStringLiteral("voltage"), voltage) ||
        !ReadDouble(parser, QStringLiteral("current"), current) ||
        !ReadDouble(parser, QStringLiteral("load"), load) || !ReadDouble(parser, QStringLiteral("energy"), energy) ||
        !ReadDouble(parser, QStringLiteral("temperature"), temperature) ||
        !ReadDouble(parser, QStringLiteral("frequency"), frequency) ||
        !ReadDouble(parser, QStringLiteral("power-factor"), pf) ||
        !ReadDouble(parser, QStringLiteral("time-scale"), scale))
        return 2;
    int address = FakeMeter::kAddress;
    int tcpPort = 0;
    int floodRate = 0;
    if (!ReadInt(parser, QStringLiteral("address"), 1, 247, address) ||
        !ReadInt(parser, QStringLiteral("tcp"), 0, 65535, tcpPort) ||
        !ReadInt(parser, QStringLiteral("flood"), 0, 100000000, floodRate))
        return 2;
    const bool tcp = parser.isSet(QStringLiteral("tcp"));
    const QString framingName = parser.value(QStringLiteral("framing"));
    if (framingName != QLatin1String("rtu") && framingName != QLatin1String("tcp")) {
        std::fprintf(stderr, "meter-sim: --framing is rtu or tcp\n");
        return 2;
    }
    if (parser.isSet(QStringLiteral("framing")) && !tcp) {
        std::fprintf(stderr, "meter-sim: --framing goes with --tcp\n");
        return 2;
    }
    if (tcp && parser.isSet(QStringLiteral("port"))) {
        std::fprintf(stderr, "meter-sim: --port and --tcp exclude each other\n");
        return 2;
    }
    const FakeMeterFraming framing =
        framingName == QLatin1String("tcp") ? FakeMeterFraming::ModbusTcp : FakeMeterFraming::Rtu;

    FakeMeter meter;
    meter.SetAddress(static_cast<std::uint8_t>(address));
    meter.SetVoltage(voltage);
    meter.SetCurrent(current);
    meter.SetPower(load);
    meter.SetEnergy(static_cast<std::int32_t>(energy));
    meter.SetTemperature(static_cast<int>(temperature));
    meter.SetFrequency(frequency);
    meter.SetPowerFactor(pf);
    meter.SetTimeScale(scale);
    if (parser.isSet(QStringLiteral("flood")))
        meter.SetFlood(FakeFloodSettings{true, floodRate});

    QString served;
    if (tcp) {
        if (!meter.ListenTcp(static_cast<quint16>(tcpPort), framing)) {
            std::fprintf(stderr, "meter-sim: cannot listen on 127.0.0.1:%d\n", tcpPort);
            return 1;
        }
        served = QStringLiteral("127.0.0.1:%1").arg(meter.TcpPort());
    } else if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const int baud = parser.value(QStringLiteral("baud")).toInt(&ok);
        const QString device = parser.value(QStringLiteral("port"));
        if (!ok || !meter.OpenDevice(device, baud)) {
            std::fprintf(stderr, "meter-sim: cannot open %s at %s baud\n", qPrintable(device),
                         qPrintable(parser.value(QStringLiteral("baud"))));
            return 1;
        }
        served = meter.PortPath();
    } else if (meter.OpenPty()) {
        served = meter.PortPath();
    } else {
        std::fprintf(stderr, "meter-sim: cannot create a pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(served));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    meter.StopListening();
    meter.Close();
    std::fprintf(stderr, "meter-sim: stopped after %d requests\n", meter.RequestsReceived());
    return 0;
}
