#pragma once

#include <string>
#include <vector>

// A libmodbus RTU master (8N1, 1 s response timeout) as a yardstick for the
// program's own serial exchanges. Benchmarks only.

// Wall milliseconds of one read-holding-registers exchange, connecting
// beforehand outside the timing; negative if it could not be made.
double LibmodbusReadOnceMs(const char *ttyPath, int baud, int slave, int reg, int count);

// Wall milliseconds of each run's five reads of one meter at address 2
// (0x000E x1, 0x000F x2, 0x0011 x2, 0x0017 x2, 0x001F x1) over one
// connection. A failed read ends the series: fewer than `runs` values then.
std::vector<double> LibmodbusFiveReadsMs(const char *ttyPath, int baud, int runs);

// `runs` voltage reads (0x000E x1) of the meter at address 2 over one
// connection, serial RTU or Modbus TCP; false when one failed.
bool LibmodbusVoltageReads(const char *ttyPath, int baud, int runs);
// `runs` reads of `count` holding registers from `reg`, as LibmodbusVoltageReads.
bool LibmodbusRegisterReads(const char *ttyPath, int baud, int reg, int count, int runs);
bool LibmodbusTcpVoltageReads(const char *host, int port, int runs);

struct LibmodbusRead {
    int reg;
    int count;
};
// As LibmodbusFiveReadsMs, for any reads of holding registers of the meter at slave.
std::vector<double> LibmodbusReadsMs(const char *ttyPath, int baud, int slave, const std::vector<LibmodbusRead> &reads,
                                     int runs);

// "major.minor.micro" of the library linked.
std::string LibmodbusVersion();
