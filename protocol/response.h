#pragma once

#include <QtGlobal>

// What the system learns from a meter. Created by DecodeResponse, stamped with
// the moment of decoding (ms since the Unix epoch, UTC).
class Response {
public:
    virtual ~Response() = default;
    [[nodiscard]] virtual Response *Clone() const = 0;
    [[nodiscard]] qint64 GetTimestamp() const { return m_timestamp; }
    void SetTimestamp(qint64 msecs) { m_timestamp = msecs; }

private:
    qint64 m_timestamp = 0;
};

// A response carrying one value; Tag keeps the classes distinct.
template <typename T, typename Tag>
class ValueResponse : public Response {
public:
    ValueResponse() = default;
    explicit ValueResponse(T value) : m_value(value) {}
    [[nodiscard]] T GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }

protected:
    T m_value = T();
};

#define METER_DECLARE_VALUE_RESPONSE(Name, Type)                                                                     \
    class Name final : public ValueResponse<Type, Name> {                                                            \
    public:                                                                                                          \
        using ValueResponse::ValueResponse;                                                                          \
        [[nodiscard]] Response *Clone() const override { return new Name(*this); }                                   \
    };

METER_DECLARE_VALUE_RESPONSE(QueryVoltageResponse, double)
METER_DECLARE_VALUE_RESPONSE(QueryCurrentResponse, double)
METER_DECLARE_VALUE_RESPONSE(QueryPowerResponse, double)
// The raw energy count, 0.001 kWh per count.
METER_DECLARE_VALUE_RESPONSE(QueryEnergyResponse, double)
METER_DECLARE_VALUE_RESPONSE(QueryWorkTimeResponse, qint32)
METER_DECLARE_VALUE_RESPONSE(QueryPowerFactorResponse, double)
METER_DECLARE_VALUE_RESPONSE(QueryTemperamentResponse, double)
METER_DECLARE_VALUE_RESPONSE(QueryFrequencyResponse, double)

#undef METER_DECLARE_VALUE_RESPONSE

class QueryWarningThresholdResponse final : public Response {
public:
    [[nodiscard]] Response *Clone() const override { return new QueryWarningThresholdResponse(*this); }

    [[nodiscard]] qint32 GetTemperature() const { return m_temperature; }
    [[nodiscard]] double GetVoltage() const { return m_voltage; }
    [[nodiscard]] double GetCurrent() const { return m_current; }
    [[nodiscard]] double GetPower() const { return m_power; }
    [[nodiscard]] qint32 GetWorkTimeMinutes() const { return m_workTimeMinutes; }
    [[nodiscard]] double GetEnergy() const { return m_energy; }

    void SetTemperature(qint32 v) { m_temperature = v; }
    void SetVoltage(double v) { m_voltage = v; }
    void SetCurrent(double v) { m_current = v; }
    void SetPower(double v) { m_power = v; }
    void SetWorkTimeMinutes(qint32 v) { m_workTimeMinutes = v; }
    void SetEnergy(double v) { m_energy = v; }

private:
    qint32 m_temperature = 0;
    double m_voltage = 0;
    double m_current = 0;
    double m_power = 0;
    qint32 m_workTimeMinutes = 0;
    double m_energy = 0;
};

class QueryWarningResponse final : public Response {
public:
    [[nodiscard]] Response *Clone() const override { return new QueryWarningResponse(*this); }

    // Bit i of the alarm register's low byte, i = 0..5.
    void SetBits(quint8 bits) { m_bits = bits & 0x3F; }
    [[nodiscard]] bool IsOverVoltage() const { return m_bits & 0x01; }
    [[nodiscard]] bool IsOverCurrent() const { return m_bits & 0x02; }
    [[nodiscard]] bool IsOverPower() const { return m_bits & 0x04; }
    [[nodiscard]] bool IsOverEnergy() const { return m_bits & 0x08; }
    [[nodiscard]] bool IsOverTemperature() const { return m_bits & 0x10; }
    [[nodiscard]] bool IsOverWorkTime() const { return m_bits & 0x20; }

private:
    quint8 m_bits = 0;
};

// Acknowledged threshold writes: the object's existence is the acknowledgement.
#define METER_DECLARE_ACK_RESPONSE(Name)                                                                             \
    class Name final : public Response {                                                                             \
    public:                                                                                                          \
        [[nodiscard]] Response *Clone() const override { return new Name(*this); }                                   \
    };

METER_DECLARE_ACK_RESPONSE(WriteVoltageWarningThresholdResponse)
METER_DECLARE_ACK_RESPONSE(WriteCurrentWarningThresholdResponse)
METER_DECLARE_ACK_RESPONSE(WriteEnergyWarningThresholdResponse)
METER_DECLARE_ACK_RESPONSE(WritePowerWarningThresholdResponse)
METER_DECLARE_ACK_RESPONSE(WriteTemperatureWarningThresholdResponse)
METER_DECLARE_ACK_RESPONSE(WriteWorkTimeThresholdResponse)

#undef METER_DECLARE_ACK_RESPONSE

#define METER_DECLARE_CLEAR_RESPONSE(Name)                                                                           \
    class Name final : public Response {                                                                             \
    public:                                                                                                          \
        explicit Name(bool success = false) : m_success(success) {}                                                  \
        [[nodiscard]] Response *Clone() const override { return new Name(*this); }                                   \
        [[nodiscard]] bool IsSuccess() const { return m_success; }                                                   \
                                                                                                                     \
    private:                                                                                                         \
        bool m_success;                                                                                              \
    };

METER_DECLARE_CLEAR_RESPONSE(ClearWorkTimeResponse)
METER_DECLARE_CLEAR_RESPONSE(ClearEnergyResponse)

#undef METER_DECLARE_CLEAR_RESPONSE
