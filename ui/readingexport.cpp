#include "ui/readingexport.h"

#include "data/readinghistory.h"

#include <QSaveFile>

QString CsvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool ReplaceFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    error = file.errorString();
    return false;
}

QByteArray ReadingsCsv(const QList<ReadingRow> &rows)
{
    QByteArray csv("time,voltage,current,power,energy_kwh\r\n");
    for (const ReadingRow &row : rows) {
        csv += ReadingCsvLine(row).toUtf8();
        csv += "\r\n";
    }
    return csv;
}

ReadingExportResult ExportReadings(const QString &meterName, const QDate &first, const QDate &last,
                                   const QString &path)
{
    ReadingExportResult result;
    QList<ReadingRow> rows;
    // Read first: a failed read leaves any earlier file as it was.
    if (!ReadingsOfDates(meterName, first, last, rows)) {
        result.failure = ReadingExportResult::Failure::Read;
        return result;
    }
    if (!ReplaceFile(path, ReadingsCsv(rows), result.fileError)) {
        result.failure = ReadingExportResult::Failure::Write;
        return result;
    }
    result.rows = rows.size();
    return result;
}
