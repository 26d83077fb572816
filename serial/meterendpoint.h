#pragma once

#include "protocol/modbusframe.h"

#include <QString>

// How a meter is reached: a serial line, or a TCP gateway forwarding the RTU
// frames as they are, or speaking Modbus TCP (MBAP header, no CRC).
enum class LineKind { Serial, RtuOverTcp, ModbusTcp };

struct MeterEndpoint {
    LineKind kind = LineKind::Serial;
    QString device;      // serial: port name or device path; TCP: host
    int baudRate = 9600; // serial only
    int tcpPort = 0;     // TCP only
    int address = kMeterAddress;
    QString profile = QStringLiteral("default"); // the meter model's profile id

    // Meters with the same line share one port and its queue: the device, or
    // "host:port" ("[::1]:502" for an IPv6 host).
    [[nodiscard]] QString LineName() const;
    // The meter's name wherever one appears (store keys, meter.db, alarms,
    // topics): its line's name, then "#" and the address unless it is 2, so
    // that meters at the default address keep the names they always had.
    [[nodiscard]] QString MeterName() const;
    [[nodiscard]] bool IsTcp() const { return kind != LineKind::Serial; }
};

// A gateway host as typed, "[::1]" or "::1" alike, as it is connected to: "::1".
QString GatewayHost(const QString &typed);

// A serial meter at the default address, as the one-meter-per-port rows were.
MeterEndpoint SerialEndpoint(const QString &portName, int baudRate, int address = kMeterAddress);
