// meter-sim: one fake meter, or several on one line (--meter), on a
// pseudo-terminal (its path is printed), on a serial device (--port, --baud)
// or on a loopback TCP port (--tcp, --framing; 127.0.0.1:port is printed),
// served until SIGINT or SIGTERM. Each plays a meter profile (--profile,
// --profile-file, or the one of its --meter).
#include "fakebus.h"
#include "fakemeter.h"
#include "profiles/meterprofile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <vector>

namespace {

// A built-in profile's id, or a profile file (a name ending in .json).
bool ResolveProfile(const QString &choice, MeterProfile &profile)
{
    if (choice.endsWith(QLatin1String(".json"))) {
        QFile file(choice);
        QString error;
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "meter-sim: cannot read %s\n", qPrintable(choice));
            return false;
        }
        if (!ParseMeterProfile(file.readAll(), profile, error)) {
            std::fprintf(stderr, "meter-sim: %s: %s\n", qPrintable(choice), qPrintable(error));
            return false;
        }
        return true;
    }
    const std::optional<MeterProfile> found = ProfileRegistry::GetInstance()->Find(choice);
    if (!found) {
        QStringList ids;
        for (const MeterProfile &known : ProfileRegistry::GetInstance()->All())
            ids << known.id;
        std::fprintf(stderr, "meter-sim: no profile \"%s\" (built in: %s)\n", qPrintable(choice),
                     qPrintable(ids.join(QStringLiteral(", "))));
        return false;
    }
    profile = *found;
    return true;
}

struct SimulatedMeter {
    int address = FakeMeter::kAddress;
    MeterProfile profile;
};

// "ADDRESS" or "ADDRESS:PROFILE" (an id or a .json file); the profile defaults to fallback.
bool ParseMeterArgument(const QString &choice, const MeterProfile &fallback, SimulatedMeter &meter)
{
    const int colon = choice.indexOf(QLatin1Char(':'));
    bool ok = false;
    meter.address = (colon < 0 ? choice : choice.left(colon)).toInt(&ok);
    if (!ok || meter.address < 1 || meter.address > 247) {
        std::fprintf(stderr, "meter-sim: --meter %s: the address is a whole number from 1 to 247\n",
                     qPrintable(choice));
        return false;
    }
    meter.profile = fallback;
    return colon < 0 || ResolveProfile(choice.mid(colon + 1), meter.profile);
}

// Serves the line (a FakeMeter or a FakeBus) until a stop signal; the exit code.
template <typename Line>
int ServeUntilStopped(Line &line, const QCommandLineParser &parser, bool tcp, int tcpPort, FakeMeterFraming framing,
                      sigset_t &stopSignals)
{
    QString served;
    if (tcp) {
        if (!line.ListenTcp(static_cast<quint16>(tcpPort), framing)) {
            std::fprintf(stderr, "meter-sim: cannot listen on 127.0.0.1:%d\n", tcpPort);
            return 1;
        }
        served = QStringLiteral("127.0.0.1:%1").arg(line.TcpPort());
    } else if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const int baud = parser.value(QStringLiteral("baud")).toInt(&ok);
        const QString device = parser.value(QStringLiteral("port"));
        if (!ok || !line.OpenDevice(device, baud)) {
            std::fprintf(stderr, "meter-sim: cannot open %s at %s baud\n", qPrintable(device),
                         qPrintable(parser.value(QStringLiteral("baud"))));
            return 1;
        }
        served = line.PortPath();
    } else if (line.OpenPty()) {
        served = line.PortPath();
    } else {
        std::fprintf(stderr, "meter-sim: cannot create a pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(served));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    line.StopListening();
    line.Close();
    return 0;
}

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

// The built-ins' ids but default's, as the registry lists them.
QString BuiltinProfileIds()
{
    QStringList ids;
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All()) {
        if (profile.id != kDefaultProfileId)
            ids << profile.id;
    }
    return ids.join(QStringLiteral(", "));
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
        "A simulated single-phase meter (Modbus device address 2 unless --address), or several on one line "
        "(--meter, repeated). Without --port or --tcp it serves a pseudo-terminal and prints its path. Each "
        "meter plays a meter profile: its registers, read function, word order and scales (docs/PROFILES.md)."));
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
        {QStringLiteral("profile"),
         QStringLiteral("The built-in meter profile played: default (this program's meter), %1 (default: default).")
             .arg(BuiltinProfileIds()),
         QStringLiteral("id"), kDefaultProfileId},
        {QStringLiteral("profile-file"),
         QStringLiteral("Play the meter profile of this JSON file instead of --profile."), QStringLiteral("file")},
        {QStringLiteral("no-block"),
         QStringLiteral("Refuse block reads (more registers than one value's) with exception 03, as meters "
                        "without block reads do.")},
        {QStringLiteral("meter"),
         QStringLiteral("A meter on the line at this address, with its own profile (a built-in id or a .json "
                        "file; default the --profile one); repeat for several meters on one line, e.g. "
                        "--meter 1 --meter 7:sdm120 --meter 9:mine.json. Excludes --address and --flood."),
         QStringLiteral("address[:profile]")},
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

    MeterProfile profile;
    const bool fromFile = parser.isSet(QStringLiteral("profile-file"));
    if (fromFile && !parser.value(QStringLiteral("profile-file")).endsWith(QLatin1String(".json"))) {
        std::fprintf(stderr, "meter-sim: --profile-file names a .json file\n");
        return 2;
    }
    if (!ResolveProfile(parser.value(fromFile ? QStringLiteral("profile-file") : QStringLiteral("profile")), profile))
        return 2;
    std::vector<SimulatedMeter> simulated;
    for (const QString &choice : parser.values(QStringLiteral("meter"))) {
        SimulatedMeter one;
        if (!ParseMeterArgument(choice, profile, one))
            return 2;
        simulated.push_back(one);
    }
    const bool bus = !simulated.empty();
    if (bus && (parser.isSet(QStringLiteral("address")) || parser.isSet(QStringLiteral("flood")))) {
        std::fprintf(stderr, "meter-sim: --meter excludes --address and --flood\n");
        return 2;
    }
    if (!bus)
        simulated.push_back({address, profile});

    std::vector<std::unique_ptr<FakeMeter>> meters;
    for (const SimulatedMeter &one : simulated) {
        auto meter = std::make_unique<FakeMeter>();
        meter->SetAddress(static_cast<std::uint8_t>(one.address));
        meter->SetProfile(one.profile);
        meter->SetBlockReads(!parser.isSet(QStringLiteral("no-block")));
        meter->SetVoltage(voltage);
        meter->SetCurrent(current);
        meter->SetPower(load);
        meter->SetEnergy(static_cast<std::int32_t>(energy));
        meter->SetTemperature(static_cast<int>(temperature));
        meter->SetFrequency(frequency);
        meter->SetPowerFactor(pf);
        meter->SetTimeScale(scale);
        std::fprintf(stderr, "meter-sim: address %d plays %s\n", one.address, qPrintable(one.profile.id));
        meters.push_back(std::move(meter));
    }

    int code = 0;
    if (bus) {
        FakeBus line;
        for (const auto &meter : meters)
            line.Attach(*meter);
        code = ServeUntilStopped(line, parser, tcp, tcpPort, framing, stopSignals);
    } else {
        FakeMeter &meter = *meters.front();
        if (parser.isSet(QStringLiteral("flood")))
            meter.SetFlood(FakeFloodSettings{true, floodRate});
        code = ServeUntilStopped(meter, parser, tcp, tcpPort, framing, stopSignals);
    }
    int requests = 0;
    for (const auto &meter : meters)
        requests += meter->RequestsReceived();
    if (code == 0)
        std::fprintf(stderr, "meter-sim: stopped after %d requests\n", requests);
    return code;
}

