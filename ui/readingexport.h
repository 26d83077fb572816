#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

struct ReadingRow;

// How a readings export ended: rows written, or where it failed.
struct ReadingExportResult {
    enum class Failure { None, Read, Write };
    Failure failure = Failure::None;
    int rows = 0;
    QString fileError; // the file's own reason when writing failed
};

// Replaces the file at path with bytes only once all of them are written;
// on failure the old file stays and error has the file's own reason.
bool ReplaceFile(const QString &path, const QByteArray &bytes, QString &error);

// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or
// a line break (RFC 4180); as it is otherwise.
[[nodiscard]] QString CsvField(const QString &text);

// The readings as CSV: a header "time,voltage,current,power,energy_kwh", then
// one line per reading; lines end in CRLF like the daily energy's.
[[nodiscard]] QByteArray ReadingsCsv(const QList<ReadingRow> &rows);

// Reads the meter's readings of the local days first to last from meter.db
// and writes them as CSV to path; the file is replaced only when everything
// is written. Blocks on SQLite and the disk: run it off the GUI thread.
ReadingExportResult ExportReadings(const QString &meterName, const QDate &first, const QDate &last,
                                   const QString &path);
