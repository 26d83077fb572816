// Runs with TZ=Europe/Berlin (CTest), so the clock changes of 2026 fall on
// 29 March (23 hours) and 25 October (25 hours).
#include "data/dayenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/periodenergy.h"
#include "data/readinghistory.h"
#include "data/tariff.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum { kPeak, kFlat, kValley };

QList<TariffRange> Ranges(const QString &text)
{
    QList<TariffRange> ranges;
    const bool ok = ParseTariffRanges(text, ranges);
    Q_ASSERT(ok);
    return ranges;
}

TariffVersion Version(const QDate &from, const QList<qint64> &prices)
{
    TariffVersion version;
    version.from = from;
    version.prices = prices;
    return version;
}

// Workdays: peak 08-11 and 18-22, flat 11-18, valley 22-08; weekends: flat
// 08-22, valley 22-08. Prices 1.00 / 0.60 / 0.30, from 16 June 2026 1.20 / 0.70 / 0.35.
TariffPlan ThreePeriodPlan()
{
    TariffPlan plan;
    plan.periods = {{QStringLiteral("峰"), Ranges("08:00-11:00 18:00-22:00"), {}},
                    {QStringLiteral("平"), Ranges("11:00-18:00"), Ranges("08:00-22:00")},
                    {QStringLiteral("谷"), Ranges("22:00-08:00"), Ranges("22:00-08:00")}};
    plan.versions = {Version(QDate(2026, 1, 1), {10000, 6000, 3000}),
                     Version(QDate(2026, 6, 16), {12000, 7000, 3500})};
    plan.weekendDates = {QDate(2026, 10, 1)};
    return plan;
}

qint64 Local(const QString &text)
{
    const QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    Q_ASSERT(moment.isValid());
    return moment.toMSecsSinceEpoch();
}

int DayOf(const QDate &date)
{
    return static_cast<int>(QDate(1970, 1, 1).daysTo(date));
}

struct Sample {
    qint64 msecs;
    qint32 count;
    double powerW;
};
using Samples = QList<Sample>;

// "yyyy-MM-dd HH:mm:ss count" lines at 1 kW.
Samples At(const QStringList &lines)
{
    Samples samples;
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '));
        samples.append({Local(words.at(0) + QLatin1Char(' ') + words.at(1)), words.at(2).toInt(), 1000});
    }
    return samples;
}

// Readings every real hour (not wall-clock hour) from the local midnight of date to its 23:00, 1000 counts each.
Samples Hourly(const QDate &date)
{
    Samples samples;
    const qint64 end = Local(date.toString(Qt::ISODate) + QStringLiteral(" 23:00:00"));
    qint32 count = 0;
    for (qint64 t = LocalDayStart(date); t <= end; t += 3600000, count += 1000)
        samples.append({t, count, 1000});
    return samples;
}

QString CentsText(qint64 cents)
{
    return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// "date peak/flat/valley=energy cost" per stored day.
QString DaysText(const QList<DayPeriods> &days)
{
    QStringList text;
    for (const DayPeriods &day : days) {
        QStringList periods;
        for (qint64 e : day.periods)
            periods << QString::number(e);
        text << QDate(1970, 1, 1).addDays(day.day).toString(Qt::ISODate) + QLatin1Char(' ') +
                    periods.join(QLatin1Char('/')) + QLatin1Char('=') + QString::number(day.energy) +
                    QLatin1Char(' ') + CentsText(day.costCents);
    }
    return text.join(QStringLiteral("; "));
}

} // namespace

Q_DECLARE_METATYPE(TariffPlan)
Q_DECLARE_METATYPE(Samples)

class TestTariff : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void faults_data();
    void faults();
    void periodOfMinute_data();
    void periodOfMinute();
    void cents_data();
    void cents();
    void daysSplitLiveAndRebuilt_data();
    void daysSplitLiveAndRebuilt();
    void monthCostIsSumOfDays();
    void planChangeResplitsTenMinuteRows();
    void singlePriceGivesPriceTimesEnergy();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTariff::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dir->path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    ForgetAllDayEnergyStates();
    SetTariffPlans({ThreePeriodPlan()}, 0);
}

void TestTariff::cleanup()
{
    EnergyDbMgr::GetInstance()->Close();
}

void TestTariff::faults_data()
{
    QTest::addColumn<TariffPlan>("plan");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("weekend");
    QTest::addColumn<int>("minute");

    const TariffPlan sound = ThreePeriodPlan();
    QTest::newRow("sound") << sound << int(TariffFault::Kind::None) << false << 0;
    TariffPlan gap = sound;
    gap.periods[kValley].workday = Ranges("22:00-07:30");
    QTest::newRow("workday gap 07:30") << gap << int(TariffFault::Kind::Gap) << false << 450;
    TariffPlan overlap = sound;
    overlap.periods[kFlat].weekend = Ranges("07:00-22:00");
    QTest::newRow("weekend overlap 07:00") << overlap << int(TariffFault::Kind::Overlap) << true << 420;
    TariffPlan wrapOverlap = sound;
    wrapOverlap.periods[kPeak].workday = Ranges("08:00-11:00 18:00-22:00 23:30-00:30");
    QTest::newRow("overlap after midnight first") << wrapOverlap << int(TariffFault::Kind::Overlap) << false << 0;
    TariffPlan unnamed = sound;
    unnamed.periods[kFlat].name = QStringLiteral(" ");
    QTest::newRow("unnamed") << unnamed << int(TariffFault::Kind::EmptyName) << false << 0;
    TariffPlan repeated = sound;
    repeated.periods[kValley].name = QStringLiteral("峰");
    QTest::newRow("repeated name") << repeated << int(TariffFault::Kind::RepeatedName) << false << 0;
    TariffPlan prices = sound;
    prices.versions[1].prices.removeLast();
    QTest::newRow("a price missing") << prices << int(TariffFault::Kind::PriceCount) << false << 0;
    TariffPlan order = sound;
    order.versions[1].from = QDate(2025, 1, 1);
    QTest::newRow("versions out of order") << order << int(TariffFault::Kind::VersionOrder) << false << 0;
    TariffPlan seven = sound;
    while (seven.periods.size() <= kMaxTariffPeriods)
        seven.periods.append({QString::number(seven.periods.size()), {}, {}});
    QTest::newRow("seven periods") << seven << int(TariffFault::Kind::TooManyPeriods) << false << 0;
}

void TestTariff::faults()
{
    QFETCH(TariffPlan, plan);
    QFETCH(int, kind);
    QFETCH(bool, weekend);
    QFETCH(int, minute);
    const TariffFault fault = FirstTariffFault(plan);
    QCOMPARE(int(fault.kind), kind);
    if (fault.kind == TariffFault::Kind::Gap || fault.kind == TariffFault::Kind::Overlap) {
        QCOMPARE(fault.weekend, weekend);
        QCOMPARE(fault.minute, minute);
    }
}

void TestTariff::periodOfMinute_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("period");
    const QDate wednesday(2026, 5, 6);
    QTest::newRow("workday 07:59 valley") << wednesday << 479 << int(kValley);
    QTest::newRow("workday 08:00 peak") << wednesday << 480 << int(kPeak);
    QTest::newRow("workday 21:59 peak") << wednesday << 1319 << int(kPeak);
    QTest::newRow("workday 22:00 valley") << wednesday << 1320 << int(kValley);
    QTest::newRow("workday 00:00 valley") << wednesday << 0 << int(kValley);
    QTest::newRow("Saturday 09:00 flat") << QDate(2026, 5, 9) << 540 << int(kFlat);
    QTest::newRow("holiday Thursday 09:00 flat") << QDate(2026, 10, 1) << 540 << int(kFlat);
    QTest::newRow("next Friday 09:00 peak") << QDate(2026, 10, 2) << 540 << int(kPeak);
}

void TestTariff::periodOfMinute()
{
    QFETCH(QDate, date);
    QFETCH(int, minute);
    QFETCH(int, period);
    QCOMPARE(PeriodAt(ThreePeriodPlan(), date, minute), period);
}

void TestTariff::cents_data()
{
    QTest::addColumn<qint64>("counts");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<qint64>("cents");
    QTest::newRow("1 kWh at 0.6") << qint64(1000) << qint64(6000) << qint64(60);
    QTest::newRow("half a cent rounds up") << qint64(5) << qint64(10000) << qint64(1);
    QTest::newRow("just under half a cent") << qint64(4) << qint64(10000) << qint64(0);
    QTest::newRow("four decimals") << qint64(12345) << qint64(5883) << qint64(726); // 7.2625635
    QTest::newRow("a large count") << qint64(2147483647) << qint64(99999999) << qint64(2147483625525); // 2147483625525.16
}

void TestTariff::cents()
{
    QFETCH(qint64, counts);
    QFETCH(qint64, price);
    QFETCH(qint64, cents);
    QCOMPARE(CostCents(counts, price), cents);
}

void TestTariff::daysSplitLiveAndRebuilt_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<QString>("expected"); // per day: peak/flat/valley=day's energy cost

    QTest::newRow("inside the peak")
        << At({"2026-05-06 08:30:00 100", "2026-05-06 09:00:00 600", "2026-05-06 10:30:00 2100"})
        << "2026-05-06 2000/0/0=2000 2.00";
    QTest::newRow("across 22:00, split by time")
        << At({"2026-05-06 21:50:00 0", "2026-05-06 22:10:00 1200", "2026-05-06 22:15:00 1300"})
        << "2026-05-06 600/0/700=1300 0.81"; // 0.60 + 0.21
    QTest::newRow("across midnight belongs to no day")
        << At({"2026-05-06 23:50:00 0", "2026-05-07 00:10:00 200", "2026-05-07 00:20:00 300"})
        << "2026-05-06 0/0/0=0 0.00; 2026-05-07 0/0/100=100 0.03";
    QTest::newRow("Saturday: no peak")
        << At({"2026-05-09 10:00:00 0", "2026-05-09 12:00:00 2000"}) << "2026-05-09 0/2000/0=2000 1.20";
    QTest::newRow("listed holiday on a Thursday")
        << At({"2026-10-01 10:00:00 0", "2026-10-01 12:00:00 2000"}) << "2026-10-01 0/2000/0=2000 1.40";
    QTest::newRow("23-hour day") << Hourly(QDate(2026, 3, 29)) << "2026-03-29 0/14000/8000=22000 10.80";
    QTest::newRow("25-hour day") << Hourly(QDate(2026, 10, 25)) << "2026-10-25 0/14000/10000=24000 13.30";
    // Reset at 08:10; two readings on from it confirm it at 08:20, whose
    // rise since the reset counts from 08:05, the last accepted reading.
    QTest::newRow("counter reset in the peak")
        << At({"2026-05-06 08:00:00 5000", "2026-05-06 08:05:00 5100", "2026-05-06 08:10:00 0",
               "2026-05-06 08:15:00 100", "2026-05-06 08:20:00 200", "2026-05-06 08:25:00 300"})
        << "2026-05-06 400/0/0=400 0.40";
    QTest::newRow("held-back spike in the peak")
        << At({"2026-05-06 09:00:00 1000", "2026-05-06 09:05:00 1050", "2026-05-06 09:10:00 999999",
               "2026-05-06 09:15:00 1100", "2026-05-06 09:20:00 1150"})
        << "2026-05-06 150/0/0=150 0.15";
    QTest::newRow("gap in the readings across 11:00")
        << At({"2026-05-06 10:30:00 0", "2026-05-06 12:00:00 900", "2026-05-06 12:05:00 950"})
        << "2026-05-06 300/650/0=950 0.69"; // 0.30 + 0.39
}

void TestTariff::daysSplitLiveAndRebuilt()
{
    QFETCH(Samples, samples);
    QFETCH(QString, expected);
    const QString meter = QString::fromUtf8(QTest::currentDataTag());
    int firstDay = std::numeric_limits<int>::max();
    int lastDay = 0;
    // One cycle per reading, as the polling thread writes them: a held-back count is stored as NULL.
    for (const Sample &s : samples) {
        CycleWrites writes;
        const DayEnergyOutcome outcome = RecordDayEnergy(meter, s.count, s.powerW, s.msecs, writes);
        ReadingRow row;
        row.msecs = s.msecs;
        row.power = s.powerW;
        if (!IsHeldBack(outcome.verdict))
            row.energy = s.count;
        writes.AddReading(meter, row);
        QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
        firstDay = std::min(firstDay, DayNumberOfMsecs(s.msecs));
        lastDay = std::max(lastDay, DayNumberOfMsecs(s.msecs));
    }
    QList<DayPeriods> days;
    QVERIFY(ReadDayPeriods(meter, firstDay, lastDay, days));
    QCOMPARE(DaysText(days), expected);

    // Split anew from the stored readings: the same.
    QVERIFY(RebuildPeriodEnergy(meter, firstDay, lastDay));
    QVERIFY(ReadDayPeriods(meter, firstDay, lastDay, days));
    QCOMPARE(DaysText(days), expected);
}

void TestTariff::monthCostIsSumOfDays()
{
    // 14th to 17th June, 1.25 kWh of peak and 0.333 kWh of valley a day; new prices from the 16th.
    const QString meter = QStringLiteral("M");
    for (int d = 14; d <= 17; ++d) {
        const QString date = QDate(2026, 6, d).toString(Qt::ISODate);
        ForgetAllDayEnergyStates();
        const Samples samples = At({date + " 09:00:00 0", date + " 10:00:00 1250", date + " 23:00:00 1250",
                                    date + " 23:20:00 1583"});
        for (const Sample &s : samples) {
            CycleWrites writes;
            RecordDayEnergy(meter, s.count, s.powerW, s.msecs, writes);
            QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
        }
    }
    QList<DayPeriods> days;
    int first = 0;
    int last = 0;
    QVERIFY(MonthDayRange(QStringLiteral("2026-6"), first, last));
    QVERIFY(ReadDayPeriods(meter, first, last, days));
    // The 14th is a Sunday, priced flat: 1.25 x 0.60 + 0.333 x 0.30 = 0.8499 -> 0.85;
    // the 15th: 1.25 + 0.0999 -> 1.35; the 16th and 17th: 1.50 + 0.11655 -> 1.62.
    QCOMPARE(DaysText(days), QStringLiteral("2026-06-14 0/1250/333=1583 0.85; 2026-06-15 1250/0/333=1583 1.35; "
                                            "2026-06-16 1250/0/333=1583 1.62; 2026-06-17 1250/0/333=1583 1.62"));
    qint64 month = 0;
    for (const DayPeriods &day : days)
        month += day.costCents;
    QCOMPARE(month, qint64(85 + 135 + 162 + 162));
}

void TestTariff::planChangeResplitsTenMinuteRows()
{
    // A Tuesday of readings every 5 minutes, 100 counts each, folded to 10-minute rows.
    const QString meter = QStringLiteral("F");
    const qint64 start = Local(QStringLiteral("2026-05-05 00:00:00"));
    for (int i = 0; i < 288; ++i) {
        CycleWrites writes;
        RecordDayEnergy(meter, i * 100, 1200, start + i * 300000, writes);
        ReadingRow row;
        row.msecs = start + i * 300000;
        row.power = 1200;
        row.energy = i * 100;
        writes.AddReading(meter, row);
        QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
    }
    QVERIFY(EnergyDbMgr::GetInstance()->FoldReadings(meter, start + kDayMsecs) > 0);
    QVERIFY(RebuildStalePeriodEnergy() >= 1);

    TariffPlan twoPeriods;
    twoPeriods.periods = {{QStringLiteral("峰"), Ranges("08:00-22:00"), Ranges("08:00-22:00")},
                          {QStringLiteral("谷"), Ranges("22:00-08:00"), Ranges("22:00-08:00")}};
    twoPeriods.versions = {Version(QDate(2026, 1, 1), {10000, 3000})};
    SetTariffPlans({twoPeriods}, 0);
    QCOMPARE(RebuildStalePeriodEnergy(), 1);
    // The 143 intervals between slot ends carry 200 each to the period of the
    // slot they end in: 84 peak, 59 valley. The day's first 100 counts, before
    // the first slot's end, spread over the day by time: 58.3 peak, 41.7 valley.
    // 16.858 kWh x 1.00 + 11.842 kWh x 0.30 = 20.4106.
    const int day = DayOf(QDate(2026, 5, 5));
    QList<DayPeriods> days;
    QVERIFY(ReadDayPeriods(meter, day, day, days));
    QCOMPARE(DaysText(days), QStringLiteral("2026-05-05 16858/11842=28700 20.41"));
    // Nothing stale is left.
    QCOMPARE(RebuildStalePeriodEnergy(), 0);
}

void TestTariff::singlePriceGivesPriceTimesEnergy()
{
    SetTariffPlans({}, 0.6);
    const QString meter = QStringLiteral("P");
    for (const Sample &s : At({"2026-05-06 08:00:00 0", "2026-05-06 20:00:00 12345"})) {
        CycleWrites writes;
        RecordDayEnergy(meter, s.count, 2000, s.msecs, writes);
        QVERIFY(EnergyDbMgr::GetInstance()->WriteCycle(writes));
    }
    const int day = DayOf(QDate(2026, 5, 6));
    QList<DayPeriods> days;
    QVERIFY(ReadDayPeriods(meter, day, day, days));
    // What the panel shows for 12.345 kWh at 0.6: 7.41.
    QCOMPARE(DaysText(days), QStringLiteral("2026-05-06 12345=12345 ") + QString::number(0.6 * 12345 / 1000, 'f', 2));
}

QTEST_GUILESS_MAIN(TestTariff)
#include "test_tariff.moc"
