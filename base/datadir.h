#pragma once

#include <QString>

// The folder that holds cfg.conf, meter.db and logs/. Computed and created on
// the first call; empty when the platform gives no per-user data folder.
QString GetDataDir();
