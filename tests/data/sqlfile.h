#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// A second, independent connection, for what the program never does itself
// (looking at the schema, filling or breaking tables): the rows of sql, each
// row's fields joined by '|', NULL as "NULL". It waits while the program's
// connection holds the file (a write of its own thread, the publisher's),
// rather than reading as empty.
inline QStringList QueryOther(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 10000) == SQLITE_OK) {
        sqlite3_exec(
            db, sql,
            [](void *out, int columns, char **values, char **) {
                QStringList fields;
                for (int i = 0; i < columns; ++i)
                    fields.append(QString::fromUtf8(values[i] ? values[i] : "NULL"));
                static_cast<QStringList *>(out)->append(fields.join(QLatin1Char('|')));
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}
