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
    kReadRegisters = 20,
    kWriteVoltageWarningThreshold = 100,
    kWriteCurrentWarningThreshold = 101,
    kWriteEnergyWarningThreshold = 102,
    kWritePowerWarningThreshold = 103,
    kWriteTemperatureWarningThreshold = 104,
    kWriteWorkTimeThreshold = 105,
    kClearWorkTime = 106,
    kClearEnergy = 107,
};

// Reads of one value or block, each with its fixed read frame.
class QueryVoltageRequest : public Request {
public:
    QueryVoltageRequest() : Request(kQueryVoltage) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryCurrentRequest : public Request {
public:
    QueryCurrentRequest() : Request(kQueryCurrent) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryPowerRequest : public Request {
public:
    QueryPowerRequest() : Request(kQueryPower) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryEnergyRequest : public Request {
public:
    QueryEnergyRequest() : Request(kQueryEnergy) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryWorkTimeRequest : public Request {
public:
    QueryWorkTimeRequest() : Request(kQueryWorkTime) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryPowerFactorRequest : public Request {
public:
    QueryPowerFactorRequest() : Request(kQueryPowerFactor) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryTemperamentRequest : public Request {
public:
    QueryTemperamentRequest() : Request(kQueryTemperament) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryFrequencyRequest : public Request {
public:
    QueryFrequencyRequest() : Request(kQueryFrequency) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryWarningThresholdRequest : public Request {
public:
    QueryWarningThresholdRequest() : Request(kQueryWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
};

class QueryWarningRequest : public Request {
public:
    QueryWarningRequest() : Request(kQueryWarning) {}
    bool Serialize(QByteArray &frame) const override;
};

// A read of `count` registers (1-125) from the 16-bit register `first`, with
// function 3 (holding registers) or 4 (input registers): the read of any meter
// model, one value or a block. Makes no frame for another function, a count
// out of range, or registers past 65535.
class ReadRegistersRequest : public Request {
public:
    ReadRegistersRequest(int function, int first, int count)
        : Request(kReadRegisters), m_function(function), m_first(first), m_count(count)
    {
    }
    bool Serialize(QByteArray &frame) const override;
    [[nodiscard]] int GetFunction() const { return m_function; }
    [[nodiscard]] int GetFirst() const { return m_first; }
    [[nodiscard]] int GetCount() const { return m_count; }

private:
    int m_function;
    int m_first;
    int m_count;
};

// The two clear commands: fixed frames.
class ClearWorkTimeRequest : public Request {
public:
    ClearWorkTimeRequest() : Request(kClearWorkTime) {}
    bool Serialize(QByteArray &frame) const override;
};

class ClearEnergyRequest : public Request {
public:
    ClearEnergyRequest() : Request(kClearEnergy) {}
    bool Serialize(QByteArray &frame) const override;
};

// Threshold writes holding a 16-bit value (SetValue keeps the low 16 bits).
class WriteVoltageWarningThresholdRequest : public Request {
public:
    WriteVoltageWarningThresholdRequest() : Request(kWriteVoltageWarningThreshold) {}
    bool Serialize(QByteArray &frame) const override;
    void SetValue(int volts)
    {
        m_value = static_cast<std::uint16_t>(volts);
        m_tenths = static_cast<std::uint16_t>(static_cast<std::uint32_t>(m_value) * 10u);
    }
    [[nodiscard]] std::uint16_t GetValue() const { return m_value; }
    // The register's own count, tenths of a volt, as it is written.
    void SetTenths(std::uint16_t tenths)
    {
        m_tenths = tenths;
        m_value = static_cast<std::uint16_t>(tenths / 10);
    }
    [[nodiscard]] std::uint16_t GetTenths() const { return m_tenths; }

private:
    std::uint16_t m_value = 0;
    std::uint16_t m_tenths = 0;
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
