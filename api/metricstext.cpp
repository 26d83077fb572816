#include "api/metricstext.h"

#include "api/latestreadings.h"
#include "mqtt/payloads.h"
#include "mqtt/topics.h"
#include "serial/serialportmgr.h"

#include <functional>
#include <optional>

namespace {

struct MeterSample {
    QByteArray labels; // meter="...",alias="..."
    MeterReading reading;
    bool online = false;
    MeterStatistics line;
};

QByteArray Number(double value)
{
    return QByteArray::number(value, 'g', 15);
}

void Family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void Sample(QByteArray &out, const char *name, const QByteArray &labels, double value)
{
    out += name;
    if (!labels.isEmpty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += Number(value);
    out += '\n';
}

// One gauge or counter over every meter that has the value.
void MeterFamily(QByteArray &out, const QList<MeterSample> &meters, const char *name, const char *type,
                 const char *help, const std::function<std::optional<double>(const MeterSample &)> &value)
{
    Family(out, name, type, help);
    for (const MeterSample &meter : meters) {
        const std::optional<double> v = value(meter);
        if (v)
            Sample(out, name, meter.labels, *v);
    }
}

template <typename T>
std::optional<double> Scaled(const std::optional<T> &value, double divisor = 1.0)
{
    if (!value)
        return std::nullopt;
    return static_cast<double>(*value) / divisor;
}

} // namespace

QByteArray EscapeLabelValue(const QString &value)
{
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray MetricsText(const LatestReadings &latest)
{
    QList<MeterSample> meters;
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters()) {
        MeterSample sample;
        sample.labels = "meter=\"" + EscapeLabelValue(MeterTopicId(meter.name)) + "\",alias=\"" +
                        EscapeLabelValue(meter.alias) + '"';
        sample.reading = latest.Get(meter.name).value_or(MeterReading());
        sample.online = sample.reading.online;
        sample.line = SerialPortMgr::GetInstance()->MeterStatistics(meter.name);
        meters.append(sample);
    }
    QByteArray out;
    MeterFamily(out, meters, "meter_voltage_volts", "gauge", "Voltage of the last reading.",
                [](const MeterSample &m) { return m.reading.voltage; });
    MeterFamily(out, meters, "meter_current_amperes", "gauge", "Current of the last reading.",
                [](const MeterSample &m) { return m.reading.current; });
    MeterFamily(out, meters, "meter_power_watts", "gauge", "Active power of the last reading.",
                [](const MeterSample &m) { return m.reading.power; });
    MeterFamily(out, meters, "meter_energy_kwh_total", "counter", "The meter's energy count in kWh.",
                [](const MeterSample &m) { return Scaled(m.reading.energyCount, 1000.0); });
    MeterFamily(out, meters, "meter_day_energy_kwh", "gauge", "Energy consumed today in kWh.",
                [](const MeterSample &m) { return Scaled(m.reading.dayEnergy, 1000.0); });
    MeterFamily(out, meters, "meter_online", "gauge", "1 when the meter answered the last cycle.",
                [](const MeterSample &m) { return std::optional<double>(m.online ? 1.0 : 0.0); });
    Family(out, "meter_alarm", "gauge", "1 while the meter reports the alarm.");
    for (const MeterSample &meter : qAsConst(meters)) {
        if (!meter.reading.alarms)
            continue;
        for (const auto &alarm : AlarmStates(*meter.reading.alarms))
            Sample(out, "meter_alarm", meter.labels + ",kind=\"" + alarm.first.toUtf8() + '"', alarm.second ? 1 : 0);
    }
    MeterFamily(out, meters, "meter_requests_total", "counter", "Requests sent to the meter.",
                [](const MeterSample &m) { return std::optional<double>(static_cast<double>(m.line.requests)); });
    MeterFamily(out, meters, "meter_timeouts_total", "counter", "Requests the meter did not answer in time.",
                [](const MeterSample &m) { return std::optional<double>(static_cast<double>(m.line.timeouts)); });
    MeterFamily(out, meters, "meter_bad_replies_total", "counter",
                "Replies with a CRC error or a Modbus exception, and late replies.", [](const MeterSample &m) {
                    return std::optional<double>(
                        static_cast<double>(m.line.crcErrors + m.line.exceptions + m.line.lateReplies));
                });

    const PollingStatistics cycles = SerialPortMgr::GetInstance()->GetPollingStatistics();
    Family(out, "meter_assistant_cycles_total", "counter", "Polling cycles that read at least one meter.");
    Sample(out, "meter_assistant_cycles_total", QByteArray(), static_cast<double>(cycles.cycles));
    Family(out, "meter_assistant_cycle_duration_seconds", "summary", "Time from a cycle's first read to its last reply.");
    Sample(out, "meter_assistant_cycle_duration_seconds_sum", QByteArray(), cycles.totalDurationMs / 1000.0);
    Sample(out, "meter_assistant_cycle_duration_seconds_count", QByteArray(), static_cast<double>(cycles.cycles));
    Family(out, "meter_assistant_last_cycle_duration_seconds", "gauge", "Duration of the last cycle.");
    Sample(out, "meter_assistant_last_cycle_duration_seconds", QByteArray(), cycles.lastDurationMs / 1000.0);
    return out;
}
