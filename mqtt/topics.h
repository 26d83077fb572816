#pragma once

#include <QString>

// Topic names. A meter's id is its name (a port path such as /dev/pts/3 or
// COM3, later also "COM3#5" or "host:502") made safe for one topic level:
//   - lower-cased;
//   - every character outside [a-z0-9_-] becomes '_';
//   - leading and trailing '_' are trimmed;
//   - a name left empty by that becomes "meter_" and 8 hex digits of its SHA-1.
// So /dev/pts/3 -> dev_pts_3, COM3 -> com3, COM3#5 -> com3_5,
// 192.168.1.20:502 -> 192_168_1_20_502. The id depends on the name alone, and
// never holds '+', '#' or '/'.
QString MeterTopicId(const QString &meterName);

// <prefix>/<id>/state, <prefix>/<id>/availability and <prefix>/status.
QString StateTopic(const QString &prefix, const QString &meterName);
QString AvailabilityTopic(const QString &prefix, const QString &meterName);
QString StatusTopic(const QString &prefix);

// Home Assistant's node id for the meter: MeterTopicId of "<prefix>_<id>", so
// two programs with different prefixes on one broker make different devices.
QString DiscoveryNodeId(const QString &prefix, const QString &meterName);

// A prefix is one or more topic levels: not empty, without '+' or '#', not
// starting with '/'.
bool IsValidTopicPrefix(const QString &prefix);

// "meter-<host, 8 characters at most>-<8 hex digits of the data folder's
// SHA-1>": the same on every start from the same folder, different for two
// folders on one machine.
QString DefaultClientId(const QString &dataDir);
