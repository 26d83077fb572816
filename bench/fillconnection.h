#pragma once

// Benchmarks fill meter.db through a second connection in one transaction:
// the program's own writes commit far more often and would make setting up
// take minutes.
#include "data/sqlstatement.h"

#include <QFile>
#include <QString>

template <typename Body>
bool FillThroughSecondConnection(const QString &path, Body body)
{
    sqlite3 *db = nullptr;
    const bool opened = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    const bool ok = opened && InTransaction(db, [&] { return body(db); });
    sqlite3_close(db);
    return ok;
}
