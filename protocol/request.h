#pragma once

#include <QByteArray>

#include <cstdint>

// What the system asks of a meter. Each request knows its type code and writes
// its own Modbus RTU frame (device address 2).
class Request {
public:
    explicit Request(int type) : m_type(type) {}
    virtual ~Request() = default;
    // Replaces frame's content and gives true; false leaves it alone.
    virtual bool Serialize(QByteArray &frame) const = 0;
    [[nodiscard]] int GetType() const { return m_type; }

private:
    int m_type;
};

enum RequestType {
    kQueryVoltage = 1,
    kQueryCurrent = 2,
    kQueryPower = 3,
    kQueryEnergy = 4,
    kQueryWorkTime = 5,
    kQueryPowerFactor = 6,
    kQueryTemperament = 7,
    kQueryFrequency = 8,
    kQueryWarningThreshold = 9,
    kQueryWarning = 10,
    kWriteVoltageWarningThreshold = 100,
    kWriteCurrentWarningThreshold = 101,
    kWriteEnergyWarningThreshold = 102,
    kWritePowerWarningThreshold = 103,
    kWriteTemperatureWarningThreshold = 104,
    kWriteWorkTimeThreshold = 105,
    kClearWorkTime = 106,
    kClearEnergy = 107,
};

#define METER_DECLARE_QUERY(Name, Code)                                                                              \
    class Name : public Request {                                                                                    \
    public:                                                                                                          \
        Name() : Request(Code) {}                                                                                    \
        bool Serialize(QByteArray &frame) const override;                                                                  \
    };

METER_DECLARE_QUERY(QueryVoltageRequest, kQueryVoltage)
METER_DECLARE_QUERY(QueryCurrentRequest, kQueryCurrent)
METER_DECLARE_QUERY(QueryPowerRequest, kQueryPower)
METER_DECLARE_QUERY(QueryEnergyRequest, kQueryEnergy)
METER_DECLARE_QUERY(QueryWorkTimeRequest, kQueryWorkTime)
METER_DECLARE_QUERY(QueryPowerFactorRequest, kQueryPowerFactor)
METER_DECLARE_QUERY(QueryTemperamentRequest, kQueryTemperament)
METER_DECLARE_QUERY(QueryFrequencyRequest, kQueryFrequency)
METER_DECLARE_QUERY(QueryWarningThresholdRequest, kQueryWarningThreshold)
METER_DECLARE_QUERY(QueryWarningRequest, kQueryWarning)
METER_DECLARE_QUERY(ClearWorkTimeRequest, kClearWorkTime)
METER_DECLARE_QUERY(ClearEnergyRequest, kClearEnergy)

#undef METER_DECLARE_QUERY

// Threshold writes holding a 16-bit value (SetValue keeps the low 16 bits).
class WriteVoltageWarningThresholdRequest : public Request {
public:
    WriteVoltageWarningThresholdRequest() : Request(kWriteVoltageWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(int volts) { m_value = static_cast<std::uint16_t>(volts); }
    [[nodiscard]] std::uint16_t GetValue() const { return m_value; }

private:
    std::uint16_t m_value = 0;
};

class WriteTemperatureWarningThresholdRequest : public Request {
public:
    WriteTemperatureWarningThresholdRequest() : Request(kWriteTemperatureWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(int degrees) { m_value = static_cast<std::uint16_t>(degrees); }
    [[nodiscard]] std::uint16_t GetValue() const { return m_value; }

private:
    std::uint16_t m_value = 0;
};

// Threshold writes holding a real value.
class WriteCurrentWarningThresholdRequest : public Request {
public:
    WriteCurrentWarningThresholdRequest() : Request(kWriteCurrentWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(double amperes) { m_value = amperes; }
    [[nodiscard]] double GetValue() const { return m_value; }

private:
    double m_value = 0;
};

class WriteEnergyWarningThresholdRequest : public Request {
public:
    WriteEnergyWarningThresholdRequest() : Request(kWriteEnergyWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(double kwh) { m_value = kwh; }
    [[nodiscard]] double GetValue() const { return m_value; }

private:
    double m_value = 0;
};

class WritePowerWarningThresholdRequest : public Request {
public:
    WritePowerWarningThresholdRequest() : Request(kWritePowerWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(double watts) { m_value = watts; }
    [[nodiscard]] double GetValue() const { return m_value; }

private:
    double m_value = 0;
};

class WriteWorkTimeThresholdRequest : public Request {
public:
    WriteWorkTimeThresholdRequest() : Request(kWriteWorkTimeThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    // False, keeping the old value, when hours is 0 or less.
    bool SetValue(double hours);
    [[nodiscard]] double GetValue() const { return m_value; }

private:
    double m_value = 0;
};
