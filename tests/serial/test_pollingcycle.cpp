// The polling cycle run directly against fake meters: readings in the store,
// day energy in a real meter.db, its log lines, and the day baselines.
#include "app/logger.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "serial/daybaseline.h"
#include "serial/serialportmgr.h"
#include "support/fakemeterset.h"
#include "support/pollingrun.h"
#include "support/testdatadir.h"

#include <QDateTime>
#include <QtTest>

#include <memory>
#include <sqlite3.h>

namespace {

const char *const kSuffixes[] = {"_V", "_I", "_P", "_E"};

bool Latest(const QString &key, double &value, qint64 &msecs)
{
    return RealtimeDataMgr::GetInstance()->GetLatest(key, value, msecs);
}

int DayOfDate(const QDate &date)
{
    return static_cast<int>(QDate(1970, 1, 1).daysTo(date));
}

qint64 LocalMsecs(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
}

} // namespace

class TestPollingCycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void readingsLandInStoreAndDatabase();
    void restartMidDayContinuesStoredTotal();
    void silentCurrentSkipsTheRest();
    void silentMeterDoesNotHoldUpTheNext();
    void noOpenPortLogsNothing();
    void dayEnergySequence_data();
    void dayEnergySequence();
    void lastMomentOfDayCountsForThatDay();
    void removeDayBaselinesOfOnePort();

private:
    void OpenMeters(int count);
    [[nodiscard]] QStringList LogLines() const;
    [[nodiscard]] int LinesEndingWith(const QString &message) const;
    // The energy of the meter's day as a second connection reads it from the file.
    [[nodiscard]] int EnergyInFile(const QString &meter, int day) const;

    TestDataDir m_dataDir;
    QString m_dbPath;
    SerialPortMgr *m_mgr = nullptr;
    std::unique_ptr<FakeMeterSet> m_meters;
    QStringList m_namesUsed;
};

void TestPollingCycle::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(m_dataDir.Path()));
    m_dbPath = m_dataDir.Path() + QStringLiteral("/meter.db");
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_dbPath.toUtf8()), 0);
    m_mgr = SerialPortMgr::GetInstance();
    // Cycles run only when a test calls OnTimeout.
    m_mgr->SetPollingEnabled(false);
}

void TestPollingCycle::cleanup()
{
    if (m_meters)
        m_namesUsed += m_meters->Paths();
    for (const QString &name : qAsConst(m_namesUsed)) {
        m_mgr->ClosePort(name);
        for (const char *suffix : kSuffixes)
            RealtimeDataMgr::GetInstance()->RemoveSeries(name + QLatin1String(suffix));
        EnergyDbMgr::GetInstance()->DeleteDayRecords(name);
        RemoveDayBaselines(name);
    }
    m_namesUsed.clear();
    m_meters.reset();
}

void TestPollingCycle::OpenMeters(int count)
{
    m_meters = std::make_unique<FakeMeterSet>(count);
    QVERIFY(m_meters->IsValid());
    for (int i = 0; i < count; ++i)
        QVERIFY(m_mgr->OpenPort(m_meters->Path(i), QStringLiteral("m%1").arg(i), 9600));
}

QStringList TestPollingCycle::LogLines() const
{
    QStringList lines = FlushedLogText(m_dataDir.Path()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

int TestPollingCycle::LinesEndingWith(const QString &message) const
{
    int count = 0;
    for (const QString &line : LogLines()) {
        if (line.endsWith(QStringLiteral("] ") + message))
            ++count;
    }
    return count;
}

int TestPollingCycle::EnergyInFile(const QString &meter, int day) const
{
    sqlite3 *db = nullptr;
    int energy = -1;
    if (sqlite3_open_v2(m_dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        const char *sql = "SELECT energy FROM energytb WHERE metername = ? AND day = ?;";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray name = meter.toUtf8();
            sqlite3_bind_text(stmt, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 2, day);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                energy = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return energy;
}

void TestPollingCycle::readingsLandInStoreAndDatabase()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetVoltage(230.1);
    meter.SetCurrent(2.5);
    meter.SetPower(575.2);
    meter.SetEnergy(500);
    meter.SetTemperature(90); // above the meter's 80 degrees

    QVERIFY(RunPollingCycle());
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(path + "_V", value, msecs));
    QCOMPARE(value, 230.1);
    QVERIFY(Latest(path + "_I", value, msecs));
    QCOMPARE(value, 2.5);
    QVERIFY(Latest(path + "_P", value, msecs));
    QCOMPARE(value, 575.2);
    QVERIFY(Latest(path + "_E", value, msecs));
    QCOMPARE(value, 500.0);
    const int firstDay = EnergyDbMgr::DayNumberOfMsecs(msecs);
    QCOMPARE(EnergyInFile(path, firstDay), 0);

    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    QVERIFY(alarms.contains(path));
    AlarmFlags expected;
    expected.overTemperature = true;
    QVERIFY(alarms.value(path) == expected);

    meter.SetEnergy(833);
    QVERIFY(RunPollingCycle());
    QVERIFY(Latest(path + "_E", value, msecs));
    QCOMPARE(value, 833.0);
    const int secondDay = EnergyDbMgr::DayNumberOfMsecs(msecs);
    // Only a run across midnight sees a new day (with its own baseline).
    QCOMPARE(EnergyInFile(path, secondDay), secondDay == firstDay ? 333 : 0);
    QList<TimePoint> points;
    QVERIFY(RealtimeDataMgr::GetInstance()->GetPoints(path + "_V", 0, msecs + 1, false, points));
    QCOMPARE(points.size(), 2);
}

void TestPollingCycle::restartMidDayContinuesStoredTotal()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    const int today = EnergyDbMgr::CurrentDayNumber();
    // What an earlier run recorded today; this run has no baseline yet.
    EnergyDbMgr::GetInstance()->UpsertDayEnergy(path, 200, today);
    m_meters->Meter(0).SetEnergy(1000);
    QVERIFY(RunPollingCycle());
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(path + "_E", value, msecs));
    if (EnergyDbMgr::DayNumberOfMsecs(msecs) != today)
        QSKIP("the day changed during the test");
    QCOMPARE(EnergyInFile(path, today), 200);
    m_meters->Meter(0).SetEnergy(1100);
    QVERIFY(RunPollingCycle());
    QVERIFY(Latest(path + "_E", value, msecs));
    if (EnergyDbMgr::DayNumberOfMsecs(msecs) != today)
        QSKIP("the day changed during the test");
    QCOMPARE(EnergyInFile(path, today), 300);
}

void TestPollingCycle::silentCurrentSkipsTheRest()
{
    OpenMeters(1);
    const QString path = m_meters->Path(0);
    FakeMeter &meter = m_meters->Meter(0);
    meter.SetSilentRegister(0x000F, true);
    const QString message = QStringLiteral("query current error.serial port is ") + path;
    const int before = LinesEndingWith(message);

    QVERIFY(RunPollingCycle());
    double value = 0;
    qint64 msecs = 0;
    QVERIFY(Latest(path + "_V", value, msecs));
    QVERIFY(!Latest(path + "_I", value, msecs));
    QVERIFY(!Latest(path + "_P", value, msecs));
    QCOMPARE(meter.RequestsFor(0x000E), 1);
    QCOMPARE(meter.RequestsFor(0x000F), 1);
    QCOMPARE(meter.RequestsFor(0x0011), 0);
    QCOMPARE(meter.RequestsFor(0x0017), 0);
    QCOMPARE(meter.RequestsFor(0x001F), 0);
    QCOMPARE(LinesEndingWith(message), before + 1);
}

void TestPollingCycle::silentMeterDoesNotHoldUpTheNext()
{
    OpenMeters(2);
    m_meters->Meter(0).SetSilent(true);
    const QString silentMessage = QStringLiteral("query voltage error.serial port is ") + m_meters->Path(0);
    const int before = LinesEndingWith(silentMessage);

    QVERIFY(RunPollingCycle());
    QCOMPARE(m_meters->Meter(0).RequestsReceived(), 1);
    FakeMeter &answering = m_meters->Meter(1);
    for (std::uint16_t reg : {0x000E, 0x000F, 0x0011, 0x0017, 0x001F})
        QCOMPARE(answering.RequestsFor(reg), 1);
    for (const char *suffix : kSuffixes) {
        double value = 0;
        qint64 msecs = 0;
        QVERIFY(Latest(m_meters->Path(1) + QLatin1String(suffix), value, msecs));
        QVERIFY(!Latest(m_meters->Path(0) + QLatin1String(suffix), value, msecs));
    }
    QCOMPARE(LinesEndingWith(silentMessage), before + 1);
    QCOMPARE(LinesEndingWith(QStringLiteral("query voltage error.serial port is ") + m_meters->Path(1)), 0);
}

void TestPollingCycle::noOpenPortLogsNothing()
{
    QVERIFY(m_mgr->GetAliasList().isEmpty());
    const QStringList before = LogLines();
    QVERIFY(RunPollingCycle());
    QCOMPARE(LogLines(), before);
}

void TestPollingCycle::dayEnergySequence_data()
{
    QTest::addColumn<int>("stored");   // already in the database for the day, -1: nothing
    QTest::addColumn<int>("clearAfter"); // baselines removed after this reading, -1: never
    QTest::addColumn<QList<int>>("readings");
    QTest::addColumn<QList<int>>("recorded");

    QTest::newRow("fresh day") << -1 << -1 << QList<int>{500, 833} << QList<int>{0, 333};
    QTest::newRow("restart mid-day") << 200 << -1 << QList<int>{1000, 1100} << QList<int>{200, 300};
    QTest::newRow("energy clear") << -1 << 1 << QList<int>{500, 833, 0, 50} << QList<int>{0, 333, 333, 383};
    QTest::newRow("counter drops") << -1 << -1 << QList<int>{500, 833, 10, 60} << QList<int>{0, 333, 333, 383};
    QTest::newRow("counter drops twice") << -1 << -1 << QList<int>{500, 833, 10, 60, 0, 5}
                                         << QList<int>{0, 333, 333, 383, 383, 388};
    QTest::newRow("new meter below the stored total") << 1000 << -1 << QList<int>{10, 20}
                                                      << QList<int>{1000, 1010};
}

void TestPollingCycle::dayEnergySequence()
{
    QFETCH(int, stored);
    QFETCH(int, clearAfter);
    QFETCH(QList<int>, readings);
    QFETCH(QList<int>, recorded);
    const QString name = QStringLiteral("SEQ-") + QString::fromLatin1(QTest::currentDataTag());
    m_namesUsed << name;
    const QDate date(2024, 3, 15);
    const int day = DayOfDate(date);
    if (stored >= 0)
        EnergyDbMgr::GetInstance()->UpsertDayEnergy(name, stored, day);

    for (int i = 0; i < readings.size(); ++i) {
        const qint64 msecs = LocalMsecs(date, QTime(12, 0).addSecs(5 * i));
        QCOMPARE(RecordDayEnergy(name, readings.at(i), msecs), recorded.at(i));
        int inDb = -1;
        QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(name, day, inDb));
        QCOMPARE(inDb, recorded.at(i));
        if (i == clearAfter)
            RemoveDayBaselines(name);
    }
    QList<QPair<int, int>> rows;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayRecords(name, rows));
    QCOMPARE(rows.size(), 1);
}

void TestPollingCycle::lastMomentOfDayCountsForThatDay()
{
    const QString name = QStringLiteral("MIDNIGHT");
    m_namesUsed << name;
    const QDate date(2024, 3, 15);
    const int day = DayOfDate(date);

    QCOMPARE(RecordDayEnergy(name, 700, LocalMsecs(date, QTime(23, 59, 59, 900))), 0);
    int baseline = 0;
    QVERIFY(GetDayBaseline(name, day, baseline));
    QCOMPARE(baseline, 700);
    QVERIFY(!GetDayBaseline(name, day + 1, baseline));

    QCOMPARE(RecordDayEnergy(name, 760, LocalMsecs(date.addDays(1), QTime(0, 0, 0, 100))), 0);
    QVERIFY(GetDayBaseline(name, day + 1, baseline));
    QCOMPARE(baseline, 760);
    int energy = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(name, day, energy));
    QCOMPARE(energy, 0);
    QVERIFY(EnergyDbMgr::GetInstance()->GetDayEnergy(name, day + 1, energy));
    QCOMPARE(energy, 0);
}

void TestPollingCycle::removeDayBaselinesOfOnePort()
{
    SetDayBaseline(QStringLiteral("COM1"), 19000, 1);
    SetDayBaseline(QStringLiteral("com1"), 19001, 2);
    SetDayBaseline(QStringLiteral("COM10"), 19000, 3);
    SetDayBaseline(QStringLiteral("COM1_X"), 19000, 4);

    RemoveDayBaselines(QStringLiteral("COM1"));
    int baseline = 0;
    QVERIFY(!GetDayBaseline(QStringLiteral("COM1"), 19000, baseline));
    QVERIFY(!GetDayBaseline(QStringLiteral("com1"), 19001, baseline));
    QVERIFY(GetDayBaseline(QStringLiteral("COM10"), 19000, baseline));
    QCOMPARE(baseline, 3);
    QVERIFY(GetDayBaseline(QStringLiteral("COM1_X"), 19000, baseline));
    QCOMPARE(baseline, 4);

    SetDayBaseline(QStringLiteral("COM10"), 19000, 5);
    QVERIFY(GetDayBaseline(QStringLiteral("COM10"), 19000, baseline));
    QCOMPARE(baseline, 5);
    RemoveDayBaselines(QStringLiteral("COM10"));
    RemoveDayBaselines(QStringLiteral("COM1_X"));
}

QTEST_GUILESS_MAIN(TestPollingCycle)
#include "test_pollingcycle.moc"
