#pragma once

#include <QByteArray>

class LatestReadings;

// The Prometheus text format (0.0.4) of every open meter's last reading,
// labelled meter (the MQTT id) and alias, and of the polling cycles:
//   meter_voltage_volts, meter_current_amperes, meter_power_watts,
//   meter_energy_kwh_total, meter_day_energy_kwh, meter_online,
//   meter_alarm{kind}, and from the line's counters meter_requests_total,
//   meter_timeouts_total, meter_bad_replies_total; meter_assistant_cycles_total,
//   meter_assistant_cycle_duration_seconds (summary: _sum, _count),
//   meter_assistant_last_cycle_duration_seconds.
// A value the last cycle did not get has no sample.
QByteArray MetricsText(const LatestReadings &latest);

// A label value with \, " and line ends escaped.
QByteArray EscapeLabelValue(const QString &value);
