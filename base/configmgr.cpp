#include "base/configmgr.h"

#include "base/logger.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

const QString kCommon = QStringLiteral("Common");
const QString kPrompt = QStringLiteral("Prompt");
const QString kPorts = QStringLiteral("SP");
const QString kNets = QStringLiteral("NET");
const QString kServer = QStringLiteral("Server");
const QString kWindow = QStringLiteral("Window");
const QString kApi = QStringLiteral("Api");
constexpr int kDefaultFontSizeMissingKey = 15;

int ReadInt(const QSettings &settings, const QString &key, int fallback)
{
    bool ok = false;
    // Through the text, so an out-of-range number fails instead of wrapping.
    const int value = settings.value(key, QVariant()).toString().toInt(&ok, 10);
    return ok ? value : fallback;
}

double ReadDouble(const QSettings &settings, const QString &key, double fallback)
{
    bool ok = false;
    const double value = settings.value(key, QVariant()).toString().toDouble(&ok);
    return ok ? value : fallback;
}

// A text as written; an unquoted value with commas reads back as the list
// QSettings splits it into.
QString ReadText(const QSettings &settings, const QString &key, const QString &fallback = QString())
{
    const QVariant value = settings.value(key, fallback);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// A value the dialogs would not have written is replaced by its default, once
// in the log: "cfg.conf: [group] key=value is not in bottom..top; default used".
void LogOutOfRange(const QSettings &settings, const QString &key, const QString &range, const QString &fallback)
{
    LogError(QStringLiteral("cfg.conf: [%1] %2=%3 is not %4; %5 used")
                 .arg(settings.group(), key, settings.value(key).toString(), range, fallback)
                 .toUtf8()
                 .constData());
}

// An integer key within [bottom, top]; a missing key gives the fallback
// silently, a bad one with a log line.
int ReadIntIn(const QSettings &settings, const QString &key, int fallback, int bottom, int top)
{
    if (!settings.contains(key))
        return fallback;
    bool ok = false;
    const int value = settings.value(key).toString().toInt(&ok, 10);
    if (ok && value >= bottom && value <= top)
        return value;
    LogOutOfRange(settings, key, QStringLiteral("in %1..%2").arg(bottom).arg(top), QString::number(fallback));
    return fallback;
}

int ReadDays(const QSettings &settings, const QString &key, int fallback, int top)
{
    return ReadIntIn(settings, key, fallback, 1, top);
}

// A choice among [least, most], else the default.
int ReadChoice(const QSettings &settings, const QString &key, int least, int most, int fallback)
{
    const int value = ReadInt(settings, key, fallback);
    return value >= least && value <= most ? value : fallback;
}

// An address key's value when it is a meter address, else the default.
int ReadAddress(const QSettings &settings, const QString &key)
{
    return ReadIntIn(settings, key, kDefaultMeterAddress, kMinMeterAddress, kMaxMeterAddress);
}

// A serial meter's baud rate: one of the rates a line is set to.
int ReadBaudRate(const QSettings &settings, const QString &key)
{
    const int baud = ReadInt(settings, key, -1);
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates))
        return baud;
    LogOutOfRange(settings, key, QStringLiteral("a baud rate"), QString::number(kDefaultBaudRate));
    return kDefaultBaudRate;
}

// The positions N for which a key "<prefix>N" exists in the current group, in
// ascending order. Positions without that key would be skipped anyway, so a
// huge count costs no more than the file's own size.
std::set<int> PortPositions(const QStringList &keys, const QString &prefix = QStringLiteral("COM_"))
{
    std::set<int> positions;
    for (const QString &key : keys) {
        if (!key.startsWith(prefix))
            continue;
        bool ok = false;
        const int position = key.midRef(prefix.size()).toInt(&ok, 10);
        if (ok && position >= 1)
            positions.insert(position);
    }
    return positions;
}

// A row's profile id; a missing or empty key is the default meter.
QString ReadProfile(const QSettings &settings, const QString &key)
{
    const QString id = ReadText(settings, key).trimmed();
    return id.isEmpty() ? kDefaultProfile : id;
}

} // namespace

bool MeterRoom::Take(const QString &line)
{
    int &onLine = m_perLine[line];
    if (m_total >= kMaxMeters || onLine >= kMaxMetersPerLine)
        return false;
    ++onLine;
    ++m_total;
    return true;
}

ConfigMgr *ConfigMgr::GetInstance()
{
    static ConfigMgr instance;
    return &instance;
}

ConfigMgr::ConfigMgr() = default;
ConfigMgr::~ConfigMgr() = default;

bool ConfigMgr::Load(const QString &dataDir)
{
    m_values = std::make_unique<ConfigValues>();
    m_settings.reset();
    m_serverGroupKept = false;
    m_apiGroupKept = false;

    const QString path = dataDir + QStringLiteral("/cfg.conf");
    if (QFile::exists(path)) {
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        LoadCommon();
        LoadPrompt();
        MeterRoom room;
        LoadPorts(m_values->spCount, room);
        LoadNets(m_values->netCount, room);
        LoadServer();
        LoadWindow();
        LoadApi();
        m_values->tariffs = LoadTariffPlans(*m_settings);
        return true;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    file.close();
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return true;
}

bool ConfigMgr::SaveAll()
{
    if (!m_settings || !m_values)
        return false;
    m_settings->clear();
    SavePorts();
    SaveNets();
    m_values->spCount = m_values->ports.size();
    m_values->netCount = m_values->nets.size();
    SaveCommon();
    SavePrompt();
    SaveServer();
    SaveWindow();
    SaveApi();
    SaveTariffPlans(*m_settings, m_values->tariffs);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

void ConfigMgr::LoadCommon()
{
    m_settings->beginGroup(kCommon);
    m_values->spCount = ReadInt(*m_settings, QStringLiteral("spCount"), 0);
    m_values->price = ReadDouble(*m_settings, QStringLiteral("price"), 0.0);
    // NaN fails both comparisons.
    if (!(m_values->price >= 0 && m_values->price <= kMaxPrice)) {
        LogOutOfRange(*m_settings, QStringLiteral("price"), QStringLiteral("in 0..%1").arg(kMaxPrice), QStringLiteral("0"));
        m_values->price = 0.0;
    }
    m_values->isEnglish = ReadIntIn(*m_settings, QStringLiteral("isEnglish"), 0, 0, 1);
    m_values->netCount = ReadInt(*m_settings, QStringLiteral("netCount"), 0);
    m_values->openAtStart = ReadIntIn(*m_settings, QStringLiteral("openAtStart"), 0, 0, 1);
    m_values->keepRawDays = ReadDays(*m_settings, QStringLiteral("keepRawDays"), kDefaultKeepRawDays, kMaxKeepRawDays);
    m_values->keepTenMinuteDays = ReadDays(*m_settings, QStringLiteral("keepTenMinuteDays"),
                                           kDefaultKeepTenMinuteDays, kMaxKeepTenMinuteDays);
    m_settings->endGroup();
}

void ConfigMgr::LoadPrompt()
{
    m_settings->beginGroup(kPrompt);
    m_values->fontSize =
        ReadIntIn(*m_settings, QStringLiteral("font-size"), kDefaultFontSizeMissingKey, kMinFontSize, kMaxFontSize);
    m_values->axesFromZero = ReadInt(*m_settings, QStringLiteral("axes-from-zero"), 0) == 1;
    m_settings->endGroup();
}

void ConfigMgr::LoadPorts(int count, MeterRoom &room)
{
    m_settings->beginGroup(kPorts);
    for (const int i : PortPositions(m_settings->childKeys())) {
        if (i > count)
            break;
        const QString port = m_settings->value(QStringLiteral("COM_%1").arg(i)).toString();
        if (port.isEmpty())
            continue;
        const QString alias = m_settings->value(QStringLiteral("ALIAS_%1").arg(i)).toString();
        if (alias.isEmpty())
            continue;
        const int baudRate = ReadBaudRate(*m_settings, QStringLiteral("BAUDRate_%1").arg(i));
        const int address = ReadAddress(*m_settings, QStringLiteral("ADDR_%1").arg(i));
        if (!room.Take(port))
            continue;
        m_values->ports.append(
            PortSetting{port, baudRate, alias, address, ReadProfile(*m_settings, QStringLiteral("PROFILE_%1").arg(i))});
    }
    m_settings->endGroup();
}

void ConfigMgr::LoadNets(int count, MeterRoom &room)
{
    m_settings->beginGroup(kNets);
    for (const int i : PortPositions(m_settings->childKeys(), QStringLiteral("HOST_"))) {
        if (i > count)
            break;
        NetSetting net;
        net.host = ReadText(*m_settings, QStringLiteral("HOST_%1").arg(i)).trimmed();
        net.alias = ReadText(*m_settings, QStringLiteral("ALIAS_%1").arg(i));
        net.tcpPort = ReadInt(*m_settings, QStringLiteral("TCPPORT_%1").arg(i), 0);
        // Gateways forward RTU frames unless told otherwise.
        const QString framing = ReadText(*m_settings, QStringLiteral("FRAMING_%1").arg(i)).trimmed().toLower();
        net.framing = framing == QLatin1String("tcp") ? NetSetting::Framing::ModbusTcp : NetSetting::Framing::RtuOverTcp;
        net.address = ReadAddress(*m_settings, QStringLiteral("ADDR_%1").arg(i));
        net.profile = ReadProfile(*m_settings, QStringLiteral("PROFILE_%1").arg(i));
        if (net.IsValid() && room.Take(QStringLiteral("%1:%2").arg(net.host).arg(net.tcpPort)))
            m_values->nets.append(net);
    }
    m_settings->endGroup();
}

void ConfigMgr::LoadServer()
{
    m_serverGroupKept = m_settings->childGroups().contains(kServer);
    ServerSetting &server = m_values->server;
    const ServerSetting defaults;
    m_settings->beginGroup(kServer);
    server.enabled = ReadInt(*m_settings, QStringLiteral("enabled"), 0) != 0;
    server.host = ReadText(*m_settings, QStringLiteral("host")).trimmed();
    server.port = ReadIntIn(*m_settings, QStringLiteral("port"), defaults.port, 1, 65535);
    server.clientId = ReadText(*m_settings, QStringLiteral("clientId")).trimmed();
    server.prefix = ReadText(*m_settings, QStringLiteral("prefix"), defaults.prefix).trimmed();
    server.user = ReadText(*m_settings, QStringLiteral("user"));
    server.tls = ReadInt(*m_settings, QStringLiteral("tls"), 0) != 0;
    server.caFile = ReadText(*m_settings, QStringLiteral("caFile"));
    server.discovery = ReadInt(*m_settings, QStringLiteral("discovery"), 1) != 0;
    m_settings->endGroup();
}

void ConfigMgr::LoadWindow()
{
    WindowSetting &window = m_values->window;
    const WindowSetting defaults;
    m_settings->beginGroup(kWindow);
    window.geometry = m_settings->value(QStringLiteral("geometry")).toByteArray();
    window.meter = ReadText(*m_settings, QStringLiteral("meter"));
    window.voltageSpan = ReadChoice(*m_settings, QStringLiteral("voltageSpan"), 1, 3, defaults.voltageSpan);
    window.currentSpan = ReadChoice(*m_settings, QStringLiteral("currentSpan"), 1, 3, defaults.currentSpan);
    window.powerSpan = ReadChoice(*m_settings, QStringLiteral("powerSpan"), 1, 3, defaults.powerSpan);
    window.energySpan = ReadChoice(*m_settings, QStringLiteral("energySpan"), 0, 1, defaults.energySpan);
    m_settings->endGroup();
}

void ConfigMgr::SaveWindow()
{
    const WindowSetting &window = m_values->window;
    // Nothing to remember before the window first closes.
    const WindowSetting defaults;
    if (window.geometry.isEmpty() && window.meter.isEmpty() && window.voltageSpan == defaults.voltageSpan &&
        window.currentSpan == defaults.currentSpan && window.powerSpan == defaults.powerSpan &&
        window.energySpan == defaults.energySpan)
        return;
    m_settings->beginGroup(kWindow);
    if (!window.geometry.isEmpty())
        m_settings->setValue(QStringLiteral("geometry"), window.geometry);
    if (!window.meter.isEmpty())
        m_settings->setValue(QStringLiteral("meter"), window.meter);
    m_settings->setValue(QStringLiteral("voltageSpan"), window.voltageSpan);
    m_settings->setValue(QStringLiteral("currentSpan"), window.currentSpan);
    m_settings->setValue(QStringLiteral("powerSpan"), window.powerSpan);
    m_settings->setValue(QStringLiteral("energySpan"), window.energySpan);
    m_settings->endGroup();
}

void ConfigMgr::SaveCommon()
{
    m_settings->beginGroup(kCommon);
    m_settings->setValue(QStringLiteral("spCount"), m_values->spCount);
    m_settings->setValue(QStringLiteral("price"), m_values->price);
    m_settings->setValue(QStringLiteral("isEnglish"), m_values->isEnglish);
    m_settings->setValue(QStringLiteral("netCount"), m_values->netCount);
    m_settings->setValue(QStringLiteral("openAtStart"), m_values->openAtStart == 1 ? 1 : 0);
    m_settings->setValue(QStringLiteral("keepRawDays"), m_values->keepRawDays);
    m_settings->setValue(QStringLiteral("keepTenMinuteDays"), m_values->keepTenMinuteDays);
    m_settings->endGroup();
}

void ConfigMgr::SavePrompt()
{
    m_settings->beginGroup(kPrompt);
    m_settings->setValue(QStringLiteral("font-size"), m_values->fontSize);
    m_settings->setValue(QStringLiteral("axes-from-zero"), m_values->axesFromZero ? 1 : 0);
    m_settings->endGroup();
}

void ConfigMgr::SavePorts()
{
    QList<PortSetting> &ports = m_values->ports;
    ports.erase(std::remove_if(ports.begin(), ports.end(), [](const PortSetting &p) { return !p.IsValid(); }),
                ports.end());
    if (ports.isEmpty())
        return;
    m_settings->beginGroup(kPorts);
    for (int i = 0; i < ports.size(); ++i) {
        const QString n = QString::number(i + 1);
        m_settings->setValue(QStringLiteral("COM_") + n, ports[i].portName);
        m_settings->setValue(QStringLiteral("ALIAS_") + n, ports[i].alias);
        m_settings->setValue(QStringLiteral("BAUDRate_") + n, ports[i].baudRate);
        m_settings->setValue(QStringLiteral("ADDR_") + n, ports[i].address);
        m_settings->setValue(QStringLiteral("PROFILE_") + n, ports[i].profile);
    }
    m_settings->endGroup();
}

void ConfigMgr::SaveNets()
{
    QList<NetSetting> &nets = m_values->nets;
    nets.erase(std::remove_if(nets.begin(), nets.end(), [](const NetSetting &n) { return !n.IsValid(); }),
               nets.end());
    if (nets.isEmpty())
        return;
    m_settings->beginGroup(kNets);
    for (int i = 0; i < nets.size(); ++i) {
        const QString n = QString::number(i + 1);
        const NetSetting &net = nets[i];
        m_settings->setValue(QStringLiteral("HOST_") + n, net.host);
        m_settings->setValue(QStringLiteral("TCPPORT_") + n, net.tcpPort);
        m_settings->setValue(QStringLiteral("FRAMING_") + n,
                             net.framing == NetSetting::Framing::ModbusTcp ? QStringLiteral("tcp")
                                                                           : QStringLiteral("rtu"));
        m_settings->setValue(QStringLiteral("ADDR_") + n, net.address);
        m_settings->setValue(QStringLiteral("ALIAS_") + n, net.alias);
        m_settings->setValue(QStringLiteral("PROFILE_") + n, net.profile);
    }
    m_settings->endGroup();
}

void ConfigMgr::SaveServer()
{
    const ServerSetting &server = m_values->server;
    if (!m_serverGroupKept && server == ServerSetting())
        return;
    m_serverGroupKept = true;
    m_settings->beginGroup(kServer);
    m_settings->setValue(QStringLiteral("enabled"), server.enabled ? 1 : 0);
    m_settings->setValue(QStringLiteral("host"), server.host);
    m_settings->setValue(QStringLiteral("port"), server.port);
    m_settings->setValue(QStringLiteral("clientId"), server.clientId);
    m_settings->setValue(QStringLiteral("prefix"), server.prefix);
    m_settings->setValue(QStringLiteral("user"), server.user);
    m_settings->setValue(QStringLiteral("tls"), server.tls ? 1 : 0);
    m_settings->setValue(QStringLiteral("caFile"), server.caFile);
    m_settings->setValue(QStringLiteral("discovery"), server.discovery ? 1 : 0);
    m_settings->endGroup();
}

void ConfigMgr::LoadApi()
{
    m_apiGroupKept = m_settings->childGroups().contains(kApi);
    ApiSetting &api = m_values->api;
    const ApiSetting defaults;
    m_settings->beginGroup(kApi);
    api.enabled = ReadInt(*m_settings, QStringLiteral("enabled"), 0) != 0;
    api.bind = ReadText(*m_settings, QStringLiteral("bind"), defaults.bind).trimmed();
    if (api.bind.isEmpty())
        api.bind = defaults.bind;
    api.port = ReadInt(*m_settings, QStringLiteral("port"), defaults.port);
    api.token = ReadText(*m_settings, QStringLiteral("token")).trimmed();
    m_settings->endGroup();
}

void ConfigMgr::SaveApi()
{
    const ApiSetting &api = m_values->api;
    if (!m_apiGroupKept && api == ApiSetting())
        return;
    m_apiGroupKept = true;
    m_settings->beginGroup(kApi);
    m_settings->setValue(QStringLiteral("enabled"), api.enabled ? 1 : 0);
    m_settings->setValue(QStringLiteral("bind"), api.bind);
    m_settings->setValue(QStringLiteral("port"), api.port);
    m_settings->setValue(QStringLiteral("token"), api.token);
    m_settings->endGroup();
}
