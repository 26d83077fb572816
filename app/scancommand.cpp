#include "app/scancommand.h"

#include "serial/busscan.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTranslator>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kBadArgument = 2;
constexpr int kLineUnusable = 1;

bool Fail(const QString &message)
{
    std::fprintf(stderr, "meter-assistant: %s\n", qPrintable(message));
    return false;
}

bool ParseBaudRates(const QString &text, QList<int> &rates)
{
    static const QList<int> known{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    rates.clear();
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int rate = part.trimmed().toInt(&ok);
        if (!ok || !known.contains(rate))
            return Fail(QStringLiteral("--baud takes baud rates among 1200, 2400, 4800, 9600, 19200, 38400, "
                                       "57600, 115200, separated by commas, not \"%1\"")
                            .arg(text));
        if (!rates.contains(rate))
            rates.append(rate);
    }
    return true;
}

bool ParseAddresses(const QString &text, int &first, int &last)
{
    static const QRegularExpression range(QStringLiteral("^\\s*(\\d{1,3})\\s*(?:-\\s*(\\d{1,3})\\s*)?$"));
    const QRegularExpressionMatch match = range.match(text);
    if (match.hasMatch()) {
        first = match.captured(1).toInt();
        last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        if (first >= 1 && last <= 247 && first <= last)
            return true;
    }
    return Fail(QStringLiteral("--addresses takes an address or a range within 1-247, such as 1-247, not \"%1\"")
                    .arg(text));
}

bool ParseProfiles(const QString &text, QStringList &ids)
{
    ids.clear();
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString id = part.trimmed();
        if (id.isEmpty())
            return Fail(QStringLiteral("--profiles takes profile ids separated by commas, not \"%1\"").arg(text));
        if (!ids.contains(id))
            ids.append(id);
    }
    return true;
}

// host:port names a gateway; anything else is a serial device.
bool ParseLine(const QString &port, const QString &framing, MeterEndpoint &line)
{
    static const QRegularExpression gateway(QStringLiteral("^([^/\\\\:]+):(\\d{1,5})$"));
    const QRegularExpressionMatch match = gateway.match(port);
    if (!match.hasMatch()) {
        if (!framing.isEmpty())
            return Fail(QStringLiteral("--framing goes with a gateway, host:port"));
        line.kind = LineKind::Serial;
        line.device = port;
        return !port.isEmpty() || Fail(QStringLiteral("--scan needs a serial port or host:port"));
    }
    const int tcpPort = match.captured(2).toInt();
    if (tcpPort < 1 || tcpPort > 65535)
        return Fail(QStringLiteral("the TCP port of %1 is not within 1-65535").arg(port));
    if (!framing.isEmpty() && framing != QLatin1String("rtu") && framing != QLatin1String("tcp"))
        return Fail(QStringLiteral("--framing is rtu (RTU over TCP) or tcp (Modbus TCP), not \"%1\"").arg(framing));
    line.kind = framing == QLatin1String("tcp") ? LineKind::ModbusTcp : LineKind::RtuOverTcp;
    line.device = match.captured(1);
    line.tcpPort = tcpPort;
    return true;
}

bool ParseSettings(const QCommandLineParser &parser, BusScanSettings &settings)
{
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    const QString framing = parser.isSet(QStringLiteral("framing")) ? parser.value(QStringLiteral("framing"))
                                                                     : QString();
    if (!ParseLine(parser.value(QStringLiteral("scan")), framing, settings.line))
        return false;
    if (parser.isSet(QStringLiteral("baud"))) {
        if (settings.line.IsTcp())
            return Fail(QStringLiteral("--baud goes with a serial port; a gateway sets its line's speed itself"));
        if (!ParseBaudRates(parser.value(QStringLiteral("baud")), settings.baudRates))
            return false;
    }
    if (parser.isSet(QStringLiteral("addresses")) &&
        !ParseAddresses(parser.value(QStringLiteral("addresses")), settings.firstAddress, settings.lastAddress))
        return false;
    if (parser.isSet(QStringLiteral("profiles")) &&
        !ParseProfiles(parser.value(QStringLiteral("profiles")), settings.profiles))
        return false;
    settings.thorough = parser.isSet(QStringLiteral("thorough"));
    if (parser.isSet(QStringLiteral("turnaround"))) {
        bool ok = false;
        settings.turnaroundMs = parser.value(QStringLiteral("turnaround")).toInt(&ok);
        if (!ok || settings.turnaroundMs < 0 || settings.turnaroundMs > 5000)
            return Fail(QStringLiteral("--turnaround takes milliseconds from 0 to 5000"));
    }
    // This process polls nothing; the system refuses a port another one holds.
    settings.refusePolledLine = false;
    return true;
}

QString JsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The keys in the order a reader expects them; QJsonObject would sort them.
QString FindingLine(const BusScanFinding &finding)
{
    const MeterEndpoint &meter = finding.endpoint;
    return QStringLiteral("{\"port\": %1, \"address\": %2, \"baud\": %3, \"profile\": %4, \"probe\": %5}")
        .arg(JsonString(meter.LineName()))
        .arg(meter.address)
        .arg(meter.IsTcp() ? QStringLiteral("null") : QString::number(meter.baudRate))
        .arg(JsonString(meter.profile))
        .arg(QString::number(finding.probe, 'g', 7));
}

} // namespace

bool IsScanCommand(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scan") == 0 || std::strncmp(argv[i], "--scan=", 7) == 0)
            return true;
    }
    return false;
}

int RunScanCommand(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("meter-assistant"));
    // The scan's own messages in English, as a command line's are.
    QTranslator english;
    if (english.load(QStringLiteral(":/lang/res/tr_en.qm")))
        QCoreApplication::installTranslator(&english);

    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("scan"), QStringLiteral("Scan this serial port, or a gateway at host:port."),
         QStringLiteral("port")},
        {QStringLiteral("baud"), QStringLiteral("Baud rates to try, comma-separated (default 9600)."),
         QStringLiteral("rates")},
        {QStringLiteral("addresses"), QStringLiteral("Address range to try (default 1-247)."),
         QStringLiteral("first-last")},
        {QStringLiteral("profiles"),
         QStringLiteral("Profile ids to try, comma-separated (default: every profile with a probe)."),
         QStringLiteral("ids")},
        {QStringLiteral("framing"), QStringLiteral("On host:port: rtu, RTU over TCP (default), or tcp, Modbus TCP."),
         QStringLiteral("rtu|tcp")},
        {QStringLiteral("thorough"), QStringLiteral("Try every profile's probe even at an address that stays silent.")},
        {QStringLiteral("turnaround"),
         QStringLiteral("What a meter may take to start its reply, ms, on top of the wire time (default 25)."),
         QStringLiteral("ms")},
    });
    BusScanSettings settings;
    if (!parser.parse(QCoreApplication::arguments())) {
        Fail(parser.errorText());
        return kBadArgument;
    }
    if (!ParseSettings(parser, settings))
        return kBadArgument;

    BusScan scan;
    QObject::connect(&scan, &BusScan::Found, [](const BusScanFinding &finding) {
        std::printf("%s\n", FindingLine(finding).toUtf8().constData());
        std::fflush(stdout);
    });
    QObject::connect(&scan, &BusScan::Finished, &app, [](bool, const QString &error) {
        if (!error.isEmpty()) {
            Fail(error);
            QCoreApplication::exit(kLineUnusable);
            return;
        }
        QCoreApplication::exit(0);
    });
    QString error;
    if (!scan.Start(settings, error)) {
        Fail(error);
        return kBadArgument;
    }
    return QCoreApplication::exec();
}
