// The readings of a date range for export, under Europe/Berlin (the test's
// environment): local days across midnight and both DST changes, and the
// CSV line with the local offset of each reading.
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "support/testdatadir.h"

#include <QDateTime>
#include <QtTest>

namespace {

const QString kMeter = QStringLiteral("COM7");

// Built in UTC so that expected instants don't depend on the process time zone, and so that both
// passes of the repeated autumn hour can be named.
qint64 Utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// Qt Test runs initTestCase() first, so the COM7 readings are stored before the range tests query
// them. Each _data() slot feeds the rows of its namesake.
class TestReadingExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void rangeOfLocalDays_data();
    void rangeOfLocalDays();
    void csvLine_data();
    void csvLine();
    void foldedSlotsExportedWithRaw();

private:
    TestDataDir m_dir;
};

void TestReadingExport::initTestCase()
{
    QVERIFY(m_dir.IsValid());
    // The expected counts and offsets hold only in this zone, so a run without it stops here
    // instead of failing row by row.
    QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Berlin"));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(QFile::encodeName(m_dir.Path() + QStringLiteral("/meter.db"))), 0);
    // A reading every 30 minutes over both DST changes of 2024 and the days around them.
    CycleWrites writes;
    for (const qint64 start : {Utc(2024, 3, 28, 0, 0), Utc(2024, 10, 24, 0, 0)}) {
        // The end is exclusive: 6 days of 48 readings give 288 per block, the first running from
        // 28 March 00:00 to 2 April 23:30 UTC. That covers the tested local days completely,
        // including the hours that fall on the previous UTC day.
        for (qint64 t = start; t < start + 6 * kDayMsecs; t += 30 * 60000) {
            ReadingRow row;
            row.msecs = t;
            row.voltage = 230.0;
            // Minutes since the block's start, so energy runs from 0 to 8610 and starts again at 0
            // in the October block.
            row.energy = static_cast<qint32>((t - start) / 60000);
            writes.AddReading(kMeter, row);
        }
    }
    QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
}

void TestReadingExport::rangeOfLocalDays_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("firstMsecs");
    QTest::addColumn<qint64>("lastMsecs");

    // Local midnight is 23:00 UTC the day before in winter, 22:00 in summer.
    QTest::newRow("a winter day") << QDate(2024, 3, 29) << QDate(2024, 3, 29) << 48 << Utc(2024, 3, 28, 23, 0)
                                  << Utc(2024, 3, 29, 22, 30);
    QTest::newRow("across midnight") << QDate(2024, 3, 29) << QDate(2024, 3, 30) << 96 << Utc(2024, 3, 28, 23, 0)
                                     << Utc(2024, 3, 30, 22, 30);
    // The day starts at 23:00 UTC (+01:00) and ends at 22:00 UTC (+02:00): 23 hours at two
    // readings each make 46, the last at 21:30.
    QTest::newRow("the 23-hour day of the spring change")
        << QDate(2024, 3, 31) << QDate(2024, 3, 31) << 46 << Utc(2024, 3, 30, 23, 0) << Utc(2024, 3, 31, 21, 30);
    QTest::newRow("across the spring change") << QDate(2024, 3, 30) << QDate(2024, 4, 1) << 48 + 46 + 48
                                              << Utc(2024, 3, 29, 23, 0) << Utc(2024, 4, 1, 21, 30);
    // From 22:00 UTC (+02:00) to 23:00 UTC (+01:00) is 25 hours, hence 50 readings.
    QTest::newRow("the 25-hour day of the autumn change")
        << QDate(2024, 10, 27) << QDate(2024, 10, 27) << 50 << Utc(2024, 10, 26, 22, 0) << Utc(2024, 10, 27, 22, 30);
    QTest::newRow("no readings on those days") << QDate(2024, 6, 1) << QDate(2024, 6, 2) << 0 << qint64(0)
                                               << qint64(0);
}

void TestReadingExport::rangeOfLocalDays()
{
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(int, count);
    QFETCH(qint64, firstMsecs);
    QFETCH(qint64, lastMsecs);
    QList<ReadingRow> rows;
    // An empty range must also return true; having no readings is not a failure.
    QVERIFY(ReadingsOfDates(kMeter, first, last, rows));
    QCOMPARE(rows.size(), count);
    // first() and last() need a non-empty list, and the zero instants of the empty case are only
    // placeholders.
    if (count == 0)
        return;
    QCOMPARE(rows.first().msecs, firstMsecs);
    QCOMPARE(rows.last().msecs, lastMsecs);
    // fromMSecsSinceEpoch() gives local time, so this checks the local day, not the UTC one.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(rows.first().msecs).date(), first);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(rows.last().msecs).date(), last);
}

void TestReadingExport::csvLine_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("line");

    QTest::newRow("winter, before the change") << Utc(2024, 3, 31, 0, 30)
                                               << QStringLiteral("2024-03-31T01:30:00.000+01:00,230.1,2.5,575.25,1234.567");
    // 01:00 UTC is the instant of the change: the local clock jumps from 02:00 to 03:00.
    QTest::newRow("summer, after the change") << Utc(2024, 3, 31, 1, 0)
                                              << QStringLiteral("2024-03-31T03:00:00.000+02:00,230.1,2.5,575.25,1234.567");
    QTest::newRow("the repeated hour, first time") << Utc(2024, 10, 27, 0, 30)
                                                   << QStringLiteral("2024-10-27T02:30:00.000+02:00,230.1,2.5,575.25,1234.567");
    // Same wall clock as the row above, one hour later; only the offset tells the two lines apart.
    QTest::newRow("the repeated hour, second time") << Utc(2024, 10, 27, 1, 30)
                                                    << QStringLiteral("2024-10-27T02:30:00.000+01:00,230.1,2.5,575.25,1234.567");
}

void TestReadingExport::csvLine()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, line);
    ReadingRow row;
    row.msecs = msecs;
    row.voltage = 230.1;
    row.current = 2.5;
    row.power = 575.25;
    // Exported divided by 1000 with three decimals: 1234567 becomes 1234.567.
    row.energy = 1234567;
    QCOMPARE(ReadingCsvLine(row), line);
    // Missing values are empty fields, not zeros.
    row.current.reset();
    row.energy.reset();
    // Sections 0 to 1 keep the time and voltage; the trailing comma holds the place of the empty
    // energy field.
    QCOMPARE(ReadingCsvLine(row), line.section(QLatin1Char(','), 0, 1) + QStringLiteral(",,575.25,"));
}

// Past the raw span only the 10-minute rows are left: a range over them
// exports one line per slot (its means, its last energy) before the raw ones.
void TestReadingExport::foldedSlotsExportedWithRaw()
{
    // A meter of its own keeps these rows out of the COM7 counts.
    const QString meter = QStringLiteral("COM9");
    const qint64 start = QDateTime(QDate(2024, 6, 10), QTime(10, 0)).toMSecsSinceEpoch(); // local, +02:00
    CycleWrites writes;
    for (int i = 0; i < 30; ++i) {
        ReadingRow row;
        row.msecs = start + i * 60000;
        row.voltage = 230.0 + i;
        // The first five readings have no power, to show that a slot's mean skips missing values.
        row.power = i < 5 ? std::optional<double>() : std::optional<double>(100.0 * i);
        row.energy = 1000 + i;
        writes.AddReading(meter, row);
    }
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QVERIFY(db->WriteCycle(writes));
    // The cutoff lies on a slot boundary, so minutes 0 to 19 fold into two full slots and minute
    // 20 stays raw.
    QCOMPARE(db->FoldReadings(meter, start + 20 * 60000), qint64(20));

    QList<ReadingRow> rows;
    QVERIFY(ReadingsOfDates(meter, QDate(2024, 6, 10), QDate(2024, 6, 10), rows));
    QCOMPARE(rows.size(), 2 + 10);
    // Voltage is the mean of 230 to 239, power the mean of 500 to 900 over the five readings that
    // have it, energy the last value, 1009. Current was never set, so its field stays empty.
    QCOMPARE(ReadingCsvLine(rows.at(0)), QStringLiteral("2024-06-10T10:00:00.000+02:00,234.5,,700,1.009"));
    QCOMPARE(ReadingCsvLine(rows.at(1)), QStringLiteral("2024-06-10T10:10:00.000+02:00,244.5,,1450,1.019"));
    QCOMPARE(ReadingCsvLine(rows.at(2)), QStringLiteral("2024-06-10T10:20:00.000+02:00,250,,2000,1.020"));
    QCOMPARE(rows.last().msecs, start + 29 * 60000);
    QVERIFY(db->DeleteReadings(meter));
}

QTEST_GUILESS_MAIN(TestReadingExport)

#include "test_readingexport.moc"
