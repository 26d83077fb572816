#include "data/daynumber.h"
#include "data/energydbmgr.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

namespace {

const QByteArray kZones[] = {"UTC", "Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"};

// Day numbers worked out by hand: 2024-01-01 is 54 years of 365 days plus the
// 13 leap days 1972..2020 after 1970-01-01; 2100-02-01 is 130 years plus 32
// leap days plus 31 days of January.
constexpr int kDay20240101 = 54 * 365 + 13;

// Switches the process's local zone and checks that QDateTime follows it, so
// a stale cached zone cannot make every row pass in the same zone.
bool UseZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
    const QTimeZone reference(zone);
    if (!reference.isValid())
        return false;
    // One winter and one summer moment, so a daylight-saving zone is told
    // apart from its standard offset.
    for (const qint64 msecs : {Q_INT64_C(1704067200000), Q_INT64_C(1719792000000)}) {
        if (QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).offsetFromUtc() != reference.offsetFromUtc(
                QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)))
            return false;
    }
    return true;
}

// The moment at which the zone's clocks show the given date and time,
// computed from the zone database, not from the process's local zone.
qint64 MsecsOfLocal(const QByteArray &zone, const QDate &date, const QTime &time)
{
    return QDateTime(date, time, QTimeZone(zone)).toMSecsSinceEpoch();
}

} // namespace

class TestDayNumber : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dayNumberOfMsecs_data();
    void dayNumberOfMsecs();
    void currentDayNumber_data();
    void currentDayNumber();
    void monthDayRange_data();
    void monthDayRange();
    void monthDayRangeRejects_data();
    void monthDayRangeRejects();
    void monthSumCoversExactlyTheMonth_data();
    void monthSumCoversExactlyTheMonth();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
};

void TestDayNumber::initTestCase()
{
    for (const QByteArray &zone : kZones)
        QVERIFY2(QTimeZone(zone).isValid(), zone.constData());
    QVERIFY(m_dir.isValid());
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(QFile::encodeName(m_dir.filePath(QStringLiteral("meter.db")))), 0);
}

void TestDayNumber::cleanupTestCase()
{
    EnergyDbMgr::GetInstance()->Close();
}

void TestDayNumber::dayNumberOfMsecs_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("expected");

    for (const QByteArray &zone : kZones) {
        const auto row = [&zone](const char *name) {
            return &QTest::newRow(QByteArray(zone + ' ' + name).constData());
        };
        *row("00:30 of 2024-01-01") << zone << QDate(2024, 1, 1) << QTime(0, 30) << kDay20240101;
        *row("23:30 of 2023-12-31") << zone << QDate(2023, 12, 31) << QTime(23, 30) << kDay20240101 - 1;
        *row("23:59:59.999 of 2024-01-01") << zone << QDate(2024, 1, 1) << QTime(23, 59, 59, 999) << kDay20240101;
        *row("noon of 1970-01-02") << zone << QDate(1970, 1, 2) << QTime(12, 0) << 1;
        *row("00:00 of 1970-01-01") << zone << QDate(1970, 1, 1) << QTime(0, 0) << 0;
        // Qt 5 converts moments before 1970 with the zone's present standard
        // offset, so this row only holds where that offset has not changed.
        const QTimeZone tz(zone);
        if (tz.standardTimeOffset(QDateTime(QDate(1969, 12, 31), QTime(12, 0), Qt::UTC))
            == tz.standardTimeOffset(QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC)))
            *row("noon of 1969-12-31") << zone << QDate(1969, 12, 31) << QTime(12, 0) << -1;
        // New York's spring-forward (2024-03-10, 02:00 skipped) and fall-back
        // (2024-11-03, 01:00-02:00 twice) days; plain days elsewhere.
        *row("01:30 before spring-forward") << zone << QDate(2024, 3, 10) << QTime(1, 30) << kDay20240101 + 69;
        *row("03:30 after spring-forward") << zone << QDate(2024, 3, 10) << QTime(3, 30) << kDay20240101 + 69;
        *row("23:30 of spring-forward day") << zone << QDate(2024, 3, 10) << QTime(23, 30) << kDay20240101 + 69;
        *row("00:30 of fall-back day") << zone << QDate(2024, 11, 3) << QTime(0, 30) << kDay20240101 + 307;
        *row("01:30 of fall-back day") << zone << QDate(2024, 11, 3) << QTime(1, 30) << kDay20240101 + 307;
        *row("23:30 of fall-back day") << zone << QDate(2024, 11, 3) << QTime(23, 30) << kDay20240101 + 307;
        *row("00:30 of 2024-02-29") << zone << QDate(2024, 2, 29) << QTime(0, 30) << kDay20240101 + 59;
    }
}

void TestDayNumber::dayNumberOfMsecs()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(int, expected);
    QVERIFY(UseZone(zone));

    const qint64 msecs = MsecsOfLocal(zone, date, time);
    QCOMPARE(DayNumberOfMsecs(msecs), expected);
    QCOMPARE(EnergyDbMgr::DayNumberOfMsecs(msecs), expected);
}

void TestDayNumber::currentDayNumber_data()
{
    QTest::addColumn<QByteArray>("zone");
    for (const QByteArray &zone : kZones)
        QTest::newRow(zone.constData()) << zone;
}

void TestDayNumber::currentDayNumber()
{
    QFETCH(QByteArray, zone);
    QVERIFY(UseZone(zone));

    const QDate epoch(1970, 1, 1);
    const QTimeZone reference(zone);
    const auto todayThere = [&] { return epoch.daysTo(QDateTime::currentDateTimeUtc().toTimeZone(reference).date()); };
    const qint64 before = todayThere();
    const int current = CurrentDayNumber();
    const qint64 after = todayThere();
    // The date may turn between the two readings; either side is right.
    QVERIFY2(current == before || current == after, qPrintable(QString::number(current)));
    QVERIFY(EnergyDbMgr::CurrentDayNumber() == before || EnergyDbMgr::CurrentDayNumber() == after);
}

void TestDayNumber::monthDayRange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("month");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    for (const QByteArray &zone : kZones) {
        const auto row = [&zone](const char *name) {
            return &QTest::newRow(QByteArray(zone + ' ' + name).constData());
        };
        *row("leap February") << zone << QStringLiteral("2024-02") << kDay20240101 + 31 << kDay20240101 + 59;
        *row("one-digit month") << zone << QStringLiteral("2024-2") << kDay20240101 + 31 << kDay20240101 + 59;
        *row("common February") << zone << QStringLiteral("2023-02") << kDay20240101 - 334 << kDay20240101 - 307;
        *row("century common February") << zone << QStringLiteral("2100-02") << 47513 << 47540;
        *row("January") << zone << QStringLiteral("2024-01") << kDay20240101 << kDay20240101 + 30;
        *row("April") << zone << QStringLiteral("2024-04") << kDay20240101 + 91 << kDay20240101 + 120;
        *row("December") << zone << QStringLiteral("2023-12") << kDay20240101 - 31 << kDay20240101 - 1;
        *row("New York spring-forward month") << zone << QStringLiteral("2024-03") << kDay20240101 + 60
                                              << kDay20240101 + 90;
        *row("epoch month") << zone << QStringLiteral("1970-01") << 0 << 30;
    }
}

void TestDayNumber::monthDayRange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, month);
    QFETCH(int, first);
    QFETCH(int, last);
    QVERIFY(UseZone(zone));

    int firstDay = -12345;
    int lastDay = -12345;
    QVERIFY(MonthDayRange(month, firstDay, lastDay));
    QCOMPARE(firstDay, first);
    QCOMPARE(lastDay, last);
    // Agrees with the day numbers of the month's first and last local moments.
    const QDate firstDate = QDate(1970, 1, 1).addDays(first);
    const QDate lastDate = QDate(1970, 1, 1).addDays(last);
    QCOMPARE(DayNumberOfMsecs(MsecsOfLocal(zone, firstDate, QTime(0, 0))), first);
    QCOMPARE(DayNumberOfMsecs(MsecsOfLocal(zone, lastDate, QTime(23, 59, 59, 999))), last);
    QVERIFY(EnergyDbMgr::MonthDayRange(month, firstDay, lastDay));
}

void TestDayNumber::monthDayRangeRejects_data()
{
    QTest::addColumn<QString>("month");
    QTest::newRow("month 13") << QStringLiteral("2024-13");
    QTest::newRow("month 0") << QStringLiteral("2024-0");
    QTest::newRow("year only") << QStringLiteral("2024");
    QTest::newRow("full date") << QStringLiteral("2024-02-01");
    QTest::newRow("empty") << QString();
    QTest::newRow("dash only") << QStringLiteral("-");
    QTest::newRow("empty month") << QStringLiteral("2024-");
    QTest::newRow("empty year") << QStringLiteral("-02");
    QTest::newRow("year not a number") << QStringLiteral("abcd-02");
    QTest::newRow("month not a number") << QStringLiteral("2024-Feb");
    QTest::newRow("hex month") << QStringLiteral("2024-0x2");
}

void TestDayNumber::monthDayRangeRejects()
{
    QFETCH(QString, month);
    int firstDay = 77;
    int lastDay = 88;
    QVERIFY(!MonthDayRange(month, firstDay, lastDay));
    QCOMPARE(firstDay, 77);
    QCOMPARE(lastDay, 88);
    qint64 sum = 99;
    QVERIFY(!EnergyDbMgr::GetInstance()->SumMonthEnergy(QStringLiteral("COM1"), month, sum));
    QCOMPARE(sum, Q_INT64_C(99));
}

void TestDayNumber::monthSumCoversExactlyTheMonth_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("year");
    for (const QByteArray &zone : kZones) {
        QTest::newRow(QByteArray(zone + " leap year").constData()) << zone << 2024;
        QTest::newRow(QByteArray(zone + " common year").constData()) << zone << 2023;
    }
}

// Rows are keyed the way the polling cycle keys them: by the day number of a
// reading's moment. February's sum must take each of its days once and
// nothing of the days around it.
void TestDayNumber::monthSumCoversExactlyTheMonth()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, year);
    QVERIFY(UseZone(zone));
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const QString meter = QStringLiteral("COM7");
    QVERIFY(db->DeleteDayRecords(meter));

    const QDate february(year, 2, 1);
    for (QDate date = february.addDays(-1); date <= february.addMonths(1); date = date.addDays(1)) {
        const bool inFebruary = date.month() == 2;
        for (const QTime &time : {QTime(0, 30), QTime(23, 30)}) {
            // Early and late readings of one day land on the same row.
            const int day = DayNumberOfMsecs(MsecsOfLocal(zone, date, time));
            db->UpsertDayEnergy(meter, inFebruary ? date.day() : 100000, day);
        }
    }
    QList<QPair<int, int>> records;
    QVERIFY(db->GetDayRecords(meter, records));
    QCOMPARE(records.size(), february.daysInMonth() + 2);

    const int days = february.daysInMonth();
    qint64 sum = -1;
    QVERIFY(db->SumMonthEnergy(meter, QStringLiteral("%1-02").arg(year), sum));
    QCOMPARE(sum, qint64(days) * (days + 1) / 2);
}

QTEST_GUILESS_MAIN(TestDayNumber)
#include "test_daynumber.moc"
