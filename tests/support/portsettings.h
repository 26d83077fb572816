#pragma once

#include "base/configmgr.h"

#include <QString>

// "port|baud|alias" per entry, comma-joined: one comparable text for a list.
QString DescribePorts(const QList<PortSetting> &ports);
