#pragma once

#include <QVector>
#include <QtGlobal>

#include <memory>
#include <utility>

// What the system learns from a meter. Created by DecodeResponse, stamped with
// the moment of decoding (ms since the Unix epoch, UTC).
class Response {
public:
    virtual ~Response() = default;
    [[nodiscard]] virtual std::unique_ptr<Response> Clone() const = 0;
    [[nodiscard]] qint64 GetTimestamp() const { return m_timestamp; }
    void SetTimestamp(qint64 msecs) { m_timestamp = msecs; }

private:
    qint64 m_timestamp = 0;
};

// The Clone of a final response class Derived: a copy of itself.
template <typename Derived>
class ClonedAs : public Response {
public:
    [[nodiscard]] std::unique_ptr<Response> Clone() const override
    {
        return std::make_unique<Derived>(static_cast<const Derived &>(*this));
    }
};

// A response carrying one value.
template <typename T, typename Derived>
class ValueResponse : public ClonedAs<Derived> {
public:
    ValueResponse() = default;
    explicit ValueResponse(T value) : m_value(value) {}
    [[nodiscard]] T GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }

protected:
    T m_value = T();
};

class QueryVoltageResponse final : public ValueResponse<double, QueryVoltageResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryCurrentResponse final : public ValueResponse<double, QueryCurrentResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryPowerResponse final : public ValueResponse<double, QueryPowerResponse> {
public:
    using ValueResponse::ValueResponse;
};

// The raw energy count, 0.001 kWh per count.
class QueryEnergyResponse final : public ValueResponse<double, QueryEnergyResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryWorkTimeResponse final : public ValueResponse<qint32, QueryWorkTimeResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryPowerFactorResponse final : public ValueResponse<double, QueryPowerFactorResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryTemperamentResponse final : public ValueResponse<double, QueryTemperamentResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryFrequencyResponse final : public ValueResponse<double, QueryFrequencyResponse> {
public:
    using ValueResponse::ValueResponse;
};

class QueryWarningThresholdResponse final : public ClonedAs<QueryWarningThresholdResponse> {
public:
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

class QueryWarningResponse final : public ClonedAs<QueryWarningResponse> {
public:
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

// The registers of a ReadRegistersRequest, in register order, and the
// function that read them.
class RegisterBlockResponse final : public ClonedAs<RegisterBlockResponse> {
public:
    RegisterBlockResponse(int function, QVector<quint16> words) : m_function(function), m_words(std::move(words)) {}
    [[nodiscard]] int GetFunction() const { return m_function; }
    [[nodiscard]] const QVector<quint16> &GetWords() const { return m_words; }

private:
    int m_function;
    QVector<quint16> m_words;
};

// Acknowledged threshold writes: the object's existence is the acknowledgement.
class WriteVoltageWarningThresholdResponse final : public ClonedAs<WriteVoltageWarningThresholdResponse> {};
class WriteCurrentWarningThresholdResponse final : public ClonedAs<WriteCurrentWarningThresholdResponse> {};
class WriteEnergyWarningThresholdResponse final : public ClonedAs<WriteEnergyWarningThresholdResponse> {};
class WritePowerWarningThresholdResponse final : public ClonedAs<WritePowerWarningThresholdResponse> {};
class WriteTemperatureWarningThresholdResponse final : public ClonedAs<WriteTemperatureWarningThresholdResponse> {};
class WriteWorkTimeThresholdResponse final : public ClonedAs<WriteWorkTimeThresholdResponse> {};

// The clear commands: the meter's answer, acknowledged or not.
class ClearWorkTimeResponse final : public ClonedAs<ClearWorkTimeResponse> {
public:
    explicit ClearWorkTimeResponse(bool success = false) : m_success(success) {}
    [[nodiscard]] bool IsSuccess() const { return m_success; }

private:
    bool m_success;
};

class ClearEnergyResponse final : public ClonedAs<ClearEnergyResponse> {
public:
    explicit ClearEnergyResponse(bool success = false) : m_success(success) {}
    [[nodiscard]] bool IsSuccess() const { return m_success; }

private:
    bool m_success;
};

