// meter-sim: one fake meter on a pseudo-terminal (its path is printed) or on a
// serial device (--port, --baud), served until SIGINT or SIGTERM.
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
        "A simulated single-phase meter (Modbus RTU, device address 2). Without --port it serves a "
        "pseudo-terminal and prints its path."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Serve this serial device instead of a pseudo-terminal."),
         QStringLiteral("device")},
        {QStringLiteral("baud"), QStringLiteral("Baud rate of --port (default 9600)."), QStringLiteral("n"),
         QStringLiteral("9600")},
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

    FakeMeter meter;
    meter.SetVoltage(voltage);
    meter.SetCurrent(current);
    meter.SetPower(load);
    meter.SetEnergy(static_cast<std::int32_t>(energy));
    meter.SetTemperature(static_cast<int>(temperature));
    meter.SetFrequency(frequency);
    meter.SetPowerFactor(pf);
    meter.SetTimeScale(scale);

    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const int baud = parser.value(QStringLiteral("baud")).toInt(&ok);
        const QString device = parser.value(QStringLiteral("port"));
        if (!ok || !meter.OpenDevice(device, baud)) {
            std::fprintf(stderr, "meter-sim: cannot open %s at %s baud\n", qPrintable(device),
                         qPrintable(parser.value(QStringLiteral("baud"))));
            return 1;
        }
    } else if (!meter.OpenPty()) {
        std::fprintf(stderr, "meter-sim: cannot create a pseudo-terminal\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(meter.PortPath()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    meter.Close();
    std::fprintf(stderr, "meter-sim: stopped after %d requests\n", meter.RequestsReceived());
    return 0;
}
