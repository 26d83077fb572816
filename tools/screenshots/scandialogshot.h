#pragma once

#include <QString>

// The scan dialog after a real scan of two fake meters on a pseudo-terminal,
// the first one added, saved as <folder>/<name>.
bool SaveScanDialog(const QString &folder, const QString &name);
