#pragma once

#include "base/tariffsetting.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class QSettings;

// The Modbus address a meter row has unless the file gives a valid one.
constexpr int kDefaultMeterAddress = 2;
constexpr int kMinMeterAddress = 1;
constexpr int kMaxMeterAddress = 247;

inline bool IsMeterAddress(int address)
{
    return address >= kMinMeterAddress && address <= kMaxMeterAddress;
}

// What the lines and the program hold: a line's addresses, and the polling
// period's worth of meters the program reads in all.
constexpr int kMaxMetersPerLine = 247;
constexpr int kMaxMeters = 250;

// The meter profile a row has unless the file names one.
inline const QString kDefaultProfile = QStringLiteral("default");

constexpr int kDefaultKeepRawDays = 7;
constexpr int kDefaultKeepTenMinuteDays = 1095;

// What cfg.conf may hold, as the dialogs enforce it; a value outside falls
// back to its default when the file is read (and is logged).
constexpr int kMaxKeepRawDays = 3660;
constexpr int kMaxKeepTenMinuteDays = 36600;
constexpr int kMinFontSize = 8;
constexpr int kMaxFontSize = 72;
constexpr double kMaxPrice = 9999.99;
constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kDefaultBaudRate = 9600;
// The meters the program holds: in all, and on one line (one per address).
constexpr int kMostMeters = 250;
constexpr int kMostMetersPerLine = kMaxMeterAddress;

// A serial meter row, group "SP"; portName may be any device path.
struct PortSetting {
    QString portName;
    int baudRate = 0;
    QString alias;
    int address = kDefaultMeterAddress;
    QString profile = kDefaultProfile;

    [[nodiscard]] bool IsValid() const
    {
        return !portName.isEmpty() && !alias.isEmpty() && baudRate >= 1 && IsMeterAddress(address);
    }
};

// A meter behind a TCP gateway, group "NET".
struct NetSetting {
    enum class Framing { RtuOverTcp, ModbusTcp };

    QString host;
    int tcpPort = 0;
    Framing framing = Framing::RtuOverTcp;
    int address = kDefaultMeterAddress;
    QString alias;
    QString profile = kDefaultProfile;

    [[nodiscard]] bool IsValid() const
    {
        return !host.isEmpty() && !alias.isEmpty() && tcpPort >= 1 && tcpPort <= 65535 && IsMeterAddress(address);
    }
};

// Publishing to an MQTT broker, group "Server". The password is never part of
// it: it lives in the system credential store (mqtt/passwordstore.h).
struct ServerSetting {
    bool enabled = false;
    QString host;
    int port = 1883;
    QString clientId; // empty: derived from the machine and data folder at start
    QString prefix = QStringLiteral("meter");
    QString user;
    bool tls = false;
    QString caFile;
    bool discovery = true;

    bool operator==(const ServerSetting &o) const
    {
        return enabled == o.enabled && host == o.host && port == o.port && clientId == o.clientId &&
               prefix == o.prefix && user == o.user && tls == o.tls && caFile == o.caFile && discovery == o.discovery;
    }
};

// Counts rows as they are taken, line by line, against the limits above.
class MeterRoom {
public:
    // False, taking nothing, when the line or the program is full.
    bool Take(const QString &line);

private:
    QHash<QString, int> m_perLine;
    int m_total = 0;
};

// What the main window showed when it was last closed, group "Window". Spans
// as the curve views count them (1 minute, 2 hour, 3 day); the energy span 0
// for 15 days, 1 for a year.
struct WindowSetting {
    QByteArray geometry; // QWidget::saveGeometry; empty: the form's own
    QString meter;       // the meter selected, by name
    int voltageSpan = 2;
    int currentSpan = 2;
    int powerSpan = 2;
    int energySpan = 0;
};

// The HTTP API, group "Api": off unless enabled; with a token every request
// must carry it.
struct ApiSetting {
    bool enabled = false;
    QString bind = QStringLiteral("127.0.0.1");
    int port = 8480;
    QString token;

    bool operator==(const ApiSetting &o) const
    {
        return enabled == o.enabled && bind == o.bind && port == o.port && token == o.token;
    }
};

struct ConfigValues {
    int spCount = 0;
    int netCount = 0;
    int openAtStart = 0;
    double price = 0.0;
    int isEnglish = 0;
    int fontSize = 16;
    // The curves' value axes from 0 instead of fitted around the values shown.
    bool axesFromZero = false;
    // How long meter.db keeps the readings: raw, then as 10-minute rows.
    int keepRawDays = kDefaultKeepRawDays;
    int keepTenMinuteDays = kDefaultKeepTenMinuteDays;
    QList<PortSetting> ports;
    QList<NetSetting> nets;
    ServerSetting server;
    WindowSetting window;
    ApiSetting api;
    // Time-of-use plans; none: one period at price for every meter.
    QList<TariffPlan> tariffs;
};

// The user's settings, read once from <dataDir>/cfg.conf and rewritten whole by
// SaveAll. Used from the GUI thread only.
class ConfigMgr {
public:
    static ConfigMgr *GetInstance();

    // Null before Load has run.
    [[nodiscard]] ConfigValues *GetValues() const { return m_values.get(); }

    // Reads or creates the file; true when a file is open for later saves.
    bool Load(const QString &dataDir);
    // Rewrites the whole file; false when no file is open or writing failed.
    bool SaveAll();

    ConfigMgr(const ConfigMgr &) = delete;
    ConfigMgr &operator=(const ConfigMgr &) = delete;
    ~ConfigMgr();

private:
    ConfigMgr();

    void LoadCommon();
    void LoadPrompt();
    void LoadPorts(int count, MeterRoom &room);
    void LoadNets(int count, MeterRoom &room);
    void LoadServer();
    void LoadWindow();
    void LoadApi();
    void SaveCommon();
    void SavePrompt();
    void SavePorts();
    void SaveNets();
    void SaveServer();
    void SaveWindow();
    void SaveApi();

    std::unique_ptr<ConfigValues> m_values;
    // A file without the group keeps none until the user changes a default.
    bool m_serverGroupKept = false;
    bool m_apiGroupKept = false;
    std::unique_ptr<QSettings> m_settings;
};
