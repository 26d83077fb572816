#pragma once

// `meter-assistant --scan PORT [--baud 9600,19200] [--addresses 1-247]
// [--profiles default,sdm120] [--framing rtu|tcp] [--thorough] [--turnaround MS]`: a bus scan
// without a display or a data folder. Each meter found is printed as one
// JSON object on its own line; exit 0 when the scan ran, 1 when the line
// could not be used, 2 on a bad argument (with a message on stderr).
bool IsScanCommand(int argc, char *argv[]);
int RunScanCommand(int argc, char *argv[]);
