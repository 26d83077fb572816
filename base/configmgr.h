#pragma once

#include <QList>
#include <QString>

#include <memory>

class QSettings;

struct PortSetting {
    QString portName;
    int baudRate = 0;
    QString alias;

    [[nodiscard]] bool IsValid() const { return !portName.isEmpty() && !alias.isEmpty() && baudRate >= 1; }
};

struct ConfigValues {
    int spCount = 0;
    double price = 0.0;
    int isEnglish = 0;
    int fontSize = 16;
    QList<PortSetting> ports;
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
    void LoadPorts(int count);
    void SaveCommon();
    void SavePrompt();
    void SavePorts();

    std::unique_ptr<ConfigValues> m_values;
    std::unique_ptr<QSettings> m_settings;
};
