#pragma once

#include <QString>

// A meter as titles and questions name it: "别名（表名）", or its name alone
// when it has no alias of its own or is no longer open.
[[nodiscard]] QString MeterLabel(const QString &meterName);
