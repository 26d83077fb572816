#include "data/dayenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "support/testdatadir.h"

#include <QDateTime>
#include <QDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>


namespace {

constexpr qint64 kT0 = Q_INT64_C(1700000000000);
constexpr int kD0 = 19700;
constexpr int kD1 = kD0 + 1;

// Sequence times are seconds after kT0; midnight sits at 86400.
constexpr qint64 kMidnight = 86400;

struct Reading {
    qint32 count;
    std::optional<double> powerW;
    qint64 seconds;
    int day;
    // "<verdict> <row of the reading's day after the step>", "-" for no row.
    QString expected;
    bool clearBefore = false; // NoteCounterCleared just before the reading
    int rowBefore = -1;       // the day's row set to this first (written elsewhere)
};
using Readings = QList<Reading>;
using Rows = QMap<int, int>;

QString Text(std::optional<int> energy)
{
    return energy ? QString::number(*energy) : QStringLiteral("-");
}

QString VerdictName(DayEnergyVerdict verdict)
{
    switch (verdict) {
    case DayEnergyVerdict::Accepted:
        return QStringLiteral("accepted");
    case DayEnergyVerdict::HeldDrop:
        return QStringLiteral("drop");
    case DayEnergyVerdict::HeldJump:
        return QStringLiteral("jump");
    case DayEnergyVerdict::ChangeConfirmed:
        return QStringLiteral("changed");
    }
    return QStringLiteral("?");
}

QString Trace(DayEnergyVerdict verdict, std::optional<int> row)
{
    return VerdictName(verdict) + QLatin1Char(' ') + Text(row);
}

QStringList RowsText(const Rows &rows)
{
    QStringList text;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        text.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    return text;
}

std::optional<int> RowOf(const Rows &rows, int day)
{
    const auto it = rows.constFind(day);
    return it == rows.constEnd() ? std::nullopt : std::optional<int>(it.value());
}

EnergyReading At(qint32 count, std::optional<double> powerW, qint64 msecs, int day)
{
    EnergyReading reading;
    reading.count = count;
    reading.powerW = powerW;
    reading.msecs = msecs;
    reading.day = day;
    return reading;
}

enum class Glitch { Zero, OtherRegister, MinusOne, OneBelow, OverBound, Lowest, Highest, Half, Negated };

qint32 GlitchValue(Glitch glitch, qint32 previous)
{
    switch (glitch) {
    case Glitch::Zero:
        return 0;
    case Glitch::OtherRegister:
        return 858993518;
    case Glitch::MinusOne:
        return -1;
    case Glitch::OneBelow:
        return previous - 1;
    case Glitch::OverBound:
        // At most 71 counts in 5 s below 25 kW; the true rise adds at most 6.
        return previous + 80;
    case Glitch::Lowest:
        return std::numeric_limits<qint32>::min();
    case Glitch::Highest:
        return std::numeric_limits<qint32>::max();
    case Glitch::Half:
        return previous / 2;
    case Glitch::Negated:
        return -previous;
    }
    return previous;
}

EnergyDbMgr *Db()
{
    return EnergyDbMgr::GetInstance();
}

std::optional<int> DbRow(const QString &meter, int day)
{
    int energy = 0;
    if (!Db()->GetDayEnergy(meter, day, energy))
        return std::nullopt;
    return energy;
}

// A local noon, far from midnight in every zone's rules.
qint64 LocalNoon()
{
    return QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

} // namespace

Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(Glitch)

class TestDayEnergy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sequences_data();
    void sequences();
    void riseBound_data();
    void riseBound();
    void isolatedGlitchesNeverCount_data();
    void isolatedGlitchesNeverCount();

    void dipLeavesMeterDbRight();
    void clearIsPerMeterWithoutCase();
    void metersOnSeveralThreads();

private:
    TestDataDir m_dataDir;
};

void TestDayEnergy::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(QDir().mkpath(m_dataDir.MeterDir()));
}

void TestDayEnergy::init()
{
    ForgetAllDayEnergyStates();
    const QString path = m_dataDir.MeterDir() + QStringLiteral("/meter.db");
    QFile::remove(path);
    QCOMPARE(Db()->Open(QFile::encodeName(path)), 0);
}

void TestDayEnergy::cleanup()
{
    Db()->Close();
}

void TestDayEnergy::sequences_data()
{
    QTest::addColumn<Rows>("rowsBefore");
    QTest::addColumn<Readings>("readings");
    QTest::addColumn<Rows>("rowsAfter");

    const std::optional<double> unknown;

    QTest::newRow("steady growth") << Rows{}
                                   << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                               {5003, unknown, 5, kD0, "accepted 3"},
                                               {5010, 2000.0, 10, kD0, "accepted 10"},
                                               {5025, unknown, 20, kD0, "accepted 25"}}
                                   << Rows{{kD0, 25}};
    QTest::newRow("single dip to 0 and back") << Rows{}
                                              << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                          {5004, unknown, 5, kD0, "accepted 4"},
                                                          {0, unknown, 10, kD0, "drop 4"},
                                                          {5009, unknown, 15, kD0, "accepted 9"},
                                                          {5012, unknown, 20, kD0, "accepted 12"}}
                                              << Rows{{kD0, 12}};
    QTest::newRow("single spike and back") << Rows{}
                                           << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                       {5004, unknown, 5, kD0, "accepted 4"},
                                                       {858993518, unknown, 10, kD0, "jump 4"},
                                                       {5009, unknown, 15, kD0, "accepted 9"},
                                                       {5012, unknown, 20, kD0, "accepted 12"}}
                                           << Rows{{kD0, 12}};
    QTest::newRow("drop of one count") << Rows{}
                                       << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                   {5010, unknown, 5, kD0, "accepted 10"},
                                                   {5009, unknown, 10, kD0, "drop 10"},
                                                   {5012, unknown, 15, kD0, "accepted 12"}}
                                       << Rows{{kD0, 12}};
    // Two glitches in a row: the second replaces the first as the candidate.
    QTest::newRow("two different glitches") << Rows{}
                                            << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                        {5004, unknown, 5, kD0, "accepted 4"},
                                                        {0, unknown, 10, kD0, "drop 4"},
                                                        {858993518, unknown, 15, kD0, "jump 4"},
                                                        {5009, unknown, 20, kD0, "accepted 9"}}
                                            << Rows{{kD0, 9}};
    // One follower is not enough; the counter back where it was drops it.
    QTest::newRow("jump not confirmed") << Rows{}
                                        << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                    {5010, unknown, 5, kD0, "accepted 10"},
                                                    {900000, unknown, 10, kD0, "jump 10"},
                                                    {900003, unknown, 15, kD0, "jump 10"},
                                                    {5016, unknown, 20, kD0, "accepted 16"}}
                                        << Rows{{kD0, 16}};
    // Confirmed by two followers: what was counted since the jump (3 + 3)
    // goes on top of the 10, the jump itself not.
    QTest::newRow("meter replaced, higher count")
        << Rows{}
        << Readings{{5000, unknown, 0, kD0, "accepted 0"},  {5010, unknown, 5, kD0, "accepted 10"},
                    {900000, unknown, 10, kD0, "jump 10"},  {900003, unknown, 15, kD0, "jump 10"},
                    {900006, unknown, 20, kD0, "changed 16"}, {900010, unknown, 25, kD0, "accepted 20"}}
        << Rows{{kD0, 20}};
    QTest::newRow("meter reset, confirmed") << Rows{}
                                            << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                        {5010, unknown, 5, kD0, "accepted 10"},
                                                        {0, unknown, 10, kD0, "drop 10"},
                                                        {2, unknown, 15, kD0, "drop 10"},
                                                        {5, unknown, 20, kD0, "changed 15"},
                                                        {8, unknown, 25, kD0, "accepted 18"}}
                                            << Rows{{kD0, 18}};
    // The reading after the clear starts the counter; the 1 before it is lost.
    QTest::newRow("cleared by the user") << Rows{}
                                         << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                     {5010, unknown, 5, kD0, "accepted 10"},
                                                     {1, unknown, 10, kD0, "changed 10", true},
                                                     {4, unknown, 15, kD0, "accepted 13"},
                                                     {10, unknown, 20, kD0, "accepted 19"}}
                                         << Rows{{kD0, 19}};
    // A clear that did not reach the counter: one reading uses it up.
    QTest::newRow("clear used up by one reading") << Rows{}
                                                  << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                              {5010, unknown, 5, kD0, "accepted 10"},
                                                              {5012, unknown, 10, kD0, "accepted 12", true},
                                                              {0, unknown, 15, kD0, "drop 12"},
                                                              {5015, unknown, 20, kD0, "accepted 15"}}
                                                  << Rows{{kD0, 15}};
    QTest::newRow("restart mid-day") << Rows{{kD0, 500}}
                                     << Readings{{7000, unknown, 0, kD0, "accepted 500"},
                                                 {7010, unknown, 5, kD0, "accepted 510"}}
                                     << Rows{{kD0, 510}};
    // Nothing to judge the first reading by: it is the baseline, and the
    // real count then re-baselines over two followers (2 + 3 counted).
    QTest::newRow("glitch first after a restart") << Rows{{kD0, 500}}
                                                  << Readings{{0, unknown, 0, kD0, "accepted 500"},
                                                              {7010, unknown, 5, kD0, "jump 500"},
                                                              {7012, unknown, 10, kD0, "jump 500"},
                                                              {7015, unknown, 15, kD0, "changed 505"},
                                                              {7020, unknown, 20, kD0, "accepted 510"}}
                                                  << Rows{{kD0, 510}};
    QTest::newRow("row raised elsewhere is kept") << Rows{}
                                                  << Readings{{5000, unknown, 0, kD0, "accepted 0"},
                                                              {5010, unknown, 5, kD0, "accepted 10"},
                                                              {5012, unknown, 10, kD0, "accepted 50", false, 50},
                                                              {5015, unknown, 15, kD0, "accepted 53"}}
                                                  << Rows{{kD0, 53}};
    // The 3 counts between 23:59:55 and 00:00:00 belong to no day.
    QTest::newRow("midnight") << Rows{}
                              << Readings{{5000, unknown, kMidnight - 10, kD0, "accepted 0"},
                                          {5010, unknown, kMidnight - 5, kD0, "accepted 10"},
                                          {5013, unknown, kMidnight, kD1, "accepted 0"},
                                          {5020, unknown, kMidnight + 5, kD1, "accepted 7"}}
                              << Rows{{kD0, 10}, {kD1, 7}};
    QTest::newRow("glitch right after midnight") << Rows{}
                                                 << Readings{{5000, unknown, kMidnight - 10, kD0, "accepted 0"},
                                                             {5010, unknown, kMidnight - 5, kD0, "accepted 10"},
                                                             {0, unknown, kMidnight, kD1, "drop -"},
                                                             {5016, unknown, kMidnight + 5, kD1, "accepted 0"},
                                                             {5020, unknown, kMidnight + 10, kD1, "accepted 4"}}
                                                 << Rows{{kD0, 10}, {kD1, 4}};
    // Half an hour back: the rise is judged over one usual cycle (5 s).
    QTest::newRow("clock set back") << Rows{}
                                    << Readings{{500, unknown, 3600, kD0, "accepted 0"},
                                                {510, unknown, 3605, kD0, "accepted 10"},
                                                {520, unknown, 1805, kD0, "accepted 20"},
                                                {530, unknown, 1810, kD0, "accepted 30"}}
                                    << Rows{{kD0, 30}};
    QTest::newRow("clock set back, then a spike") << Rows{}
                                                  << Readings{{500, unknown, 3600, kD0, "accepted 0"},
                                                              {510, unknown, 3605, kD0, "accepted 10"},
                                                              {858993518, unknown, 5, kD0, "jump 10"},
                                                              {520, unknown, 10, kD0, "accepted 20"}}
                                                  << Rows{{kD0, 20}};
    // Each reading counts for the day of its stamp, continuing that day's
    // row; what falls between the days belongs to neither.
    QTest::newRow("clock set back over midnight") << Rows{}
                                                  << Readings{{1000, unknown, kMidnight - 10, kD0, "accepted 0"},
                                                              {1010, unknown, kMidnight + 5, kD1, "accepted 0"},
                                                              {1015, unknown, kMidnight - 5, kD0, "accepted 0"},
                                                              {1020, unknown, kMidnight - 1, kD0, "accepted 5"},
                                                              {1030, unknown, kMidnight + 6, kD1, "accepted 0"},
                                                              {1040, unknown, kMidnight + 11, kD1, "accepted 10"}}
                                                  << Rows{{kD0, 5}, {kD1, 10}};
    // 7 counts to the top, 1 to wrap, 32 beyond: 40 a cycle.
    QTest::newRow("wrap of the 32-bit register") << Rows{}
                                                 << Readings{{2147483600, unknown, 0, kD0, "accepted 0"},
                                                             {2147483640, unknown, 5, kD0, "accepted 40"},
                                                             {-2147483616, unknown, 10, kD0, "accepted 80"},
                                                             {-2147483576, unknown, 15, kD0, "accepted 120"}}
                                                 << Rows{{kD0, 120}};
}

void TestDayEnergy::sequences()
{
    QFETCH(Rows, rowsBefore);
    QFETCH(Readings, readings);
    QFETCH(Rows, rowsAfter);

    DayEnergyState state;
    Rows rows = rowsBefore;
    QStringList expected;
    QStringList actual;
    for (const Reading &r : readings) {
        if (r.rowBefore >= 0)
            rows[r.day] = r.rowBefore;
        if (r.clearBefore)
            NoteCounterCleared(state);
        const std::optional<int> stored = RowOf(rows, r.day);
        const DayEnergyStep step = StepDayEnergy(state, At(r.count, r.powerW, kT0 + r.seconds * 1000, r.day), stored);
        QCOMPARE(step.energy.has_value(), !IsHeldBack(step.verdict));
        if (step.energy) {
            QVERIFY2(!stored || *step.energy >= *stored, qPrintable(r.expected));
            rows[r.day] = *step.energy;
        }
        expected.append(r.expected);
        actual.append(Trace(step.verdict, RowOf(rows, r.day)));
    }
    QCOMPARE(actual, expected);
    QCOMPARE(RowsText(rows), RowsText(rowsAfter));
}

void TestDayEnergy::riseBound_data()
{
    QTest::addColumn<std::optional<double>>("powerW");
    QTest::addColumn<qint64>("elapsedMsecs");
    QTest::addColumn<qint32>("rise");
    QTest::addColumn<bool>("plausible");

    const std::optional<double> unknown;
    // 2 x 25 kW x 5 s = 69.4 Wh, plus 2 counts.
    QTest::newRow("unknown power, at the bound") << unknown << qint64(5000) << 71 << true;
    QTest::newRow("unknown power, one over") << unknown << qint64(5000) << 72 << false;
    QTest::newRow("low power takes 25 kW") << std::optional<double>(1000) << qint64(5000) << 71 << true;
    QTest::newRow("low power, one over") << std::optional<double>(1000) << qint64(5000) << 72 << false;
    QTest::newRow("negative power takes 25 kW") << std::optional<double>(-30000) << qint64(5000) << 72 << false;
    QTest::newRow("NaN power takes 25 kW") << std::optional<double>(std::nan("")) << qint64(5000) << 72 << false;
    QTest::newRow("infinite power takes 25 kW")
        << std::optional<double>(std::numeric_limits<double>::infinity()) << qint64(5000) << 72 << false;
    // 2 x 40 kW x 5 s = 111.1 Wh, plus 2.
    QTest::newRow("40 kW, at the bound") << std::optional<double>(40000) << qint64(5000) << 113 << true;
    QTest::newRow("40 kW, one over") << std::optional<double>(40000) << qint64(5000) << 114 << false;
    // 2 x 25 kW x 1 h = 50 kWh, plus 2.
    QTest::newRow("an hour, at the bound") << unknown << qint64(3600000) << 50002 << true;
    QTest::newRow("an hour, one over") << unknown << qint64(3600000) << 50003 << false;
    QTest::newRow("same stamp, slack only") << unknown << qint64(0) << 2 << true;
    QTest::newRow("same stamp, over the slack") << unknown << qint64(0) << 3 << false;
}

void TestDayEnergy::riseBound()
{
    QFETCH(std::optional<double>, powerW);
    QFETCH(qint64, elapsedMsecs);
    QFETCH(qint32, rise);
    QFETCH(bool, plausible);

    DayEnergyState state;
    QCOMPARE(Text(StepDayEnergy(state, At(1000, std::nullopt, kT0, kD0), std::nullopt).energy), QStringLiteral("0"));
    const DayEnergyStep step = StepDayEnergy(state, At(1000 + rise, powerW, kT0 + elapsedMsecs, kD0), 0);
    QCOMPARE(Trace(step.verdict, step.energy),
             plausible ? Trace(DayEnergyVerdict::Accepted, rise) : Trace(DayEnergyVerdict::HeldJump, std::nullopt));
}

void TestDayEnergy::isolatedGlitchesNeverCount_data()
{
    QTest::addColumn<Glitch>("glitch");

    QTest::newRow("zero") << Glitch::Zero;
    QTest::newRow("another register") << Glitch::OtherRegister;
    QTest::newRow("minus one") << Glitch::MinusOne;
    QTest::newRow("one below") << Glitch::OneBelow;
    QTest::newRow("over the bound") << Glitch::OverBound;
    QTest::newRow("lowest 32-bit") << Glitch::Lowest;
    QTest::newRow("highest 32-bit") << Glitch::Highest;
    QTest::newRow("half") << Glitch::Half;
    QTest::newRow("negated") << Glitch::Negated;
}

// A day of a 2 kW-or-less load read every 5 s, every tenth reading replaced
// by the glitch: the glitches are all held back and the row is always
// exactly what the meter counted.
void TestDayEnergy::isolatedGlitchesNeverCount()
{
    QFETCH(Glitch, glitch);

    constexpr int kReadings = 2000;
    const qint32 first = 123456;
    DayEnergyState state;
    std::optional<int> row;
    qint32 count = first;
    qint32 previous = first;
    for (int i = 0; i < kReadings; ++i) {
        count += i % 4; // 0..3 counts a cycle
        const bool glitched = i % 10 == 5;
        const qint32 value = glitched ? GlitchValue(glitch, previous) : count;
        const std::optional<double> power = (i % 3 == 0) ? std::nullopt : std::optional<double>(2000);
        const DayEnergyStep step = StepDayEnergy(state, At(value, power, kT0 + i * 5000, kD0), row);
        if (glitched) {
            QVERIFY2(IsHeldBack(step.verdict), qPrintable(QStringLiteral("reading %1").arg(i)));
            continue;
        }
        QVERIFY2(step.verdict == DayEnergyVerdict::Accepted, qPrintable(QStringLiteral("reading %1").arg(i)));
        row = step.energy;
        QCOMPARE(Text(row), QString::number(count - first));
        previous = count;
    }
}

void TestDayEnergy::dipLeavesMeterDbRight()
{
    const QString meter = QStringLiteral("COM7");
    const qint64 t0 = LocalNoon();
    const int day = DayNumberOfMsecs(t0);

    struct Step {
        qint32 count;
        qint64 seconds;
        DayEnergyVerdict verdict;
        std::optional<int> energy;
        std::optional<int> row;
    };
    const Step steps[] = {
        {5000, 0, DayEnergyVerdict::Accepted, 0, 0},
        {5004, 5, DayEnergyVerdict::Accepted, 4, 4},
        {0, 10, DayEnergyVerdict::HeldDrop, std::nullopt, 4},
        {5009, 15, DayEnergyVerdict::Accepted, 9, 9},
        {5012, 20, DayEnergyVerdict::Accepted, 12, 12},
    };
    for (const Step &s : steps) {
        const DayEnergyOutcome outcome = RecordDayEnergy(meter, s.count, 1500.0, t0 + s.seconds * 1000);
        QCOMPARE(Trace(outcome.verdict, outcome.energy), Trace(s.verdict, s.energy));
        QCOMPARE(Text(DbRow(meter, day)), Text(s.row));
    }

    // A restart of the program: the stored row goes on, a dip is still held.
    ForgetAllDayEnergyStates();
    QCOMPARE(Text(RecordDayEnergy(meter, 8000, std::nullopt, t0 + 25000).energy), QStringLiteral("12"));
    QCOMPARE(VerdictName(RecordDayEnergy(meter, 0, std::nullopt, t0 + 30000).verdict),
             VerdictName(DayEnergyVerdict::HeldDrop));
    QCOMPARE(Text(RecordDayEnergy(meter, 8005, std::nullopt, t0 + 35000).energy), QStringLiteral("17"));
    QCOMPARE(Text(DbRow(meter, day)), QStringLiteral("17"));
}

void TestDayEnergy::clearIsPerMeterWithoutCase()
{
    const QString cleared = QStringLiteral("COM7");
    const QString other = QStringLiteral("COM8");
    const qint64 t0 = LocalNoon();
    const int day = DayNumberOfMsecs(t0);
    for (const QString &meter : {cleared, other}) {
        RecordDayEnergy(meter, 5000, std::nullopt, t0);
        QCOMPARE(Text(RecordDayEnergy(meter, 5010, std::nullopt, t0 + 5000).energy), QStringLiteral("10"));
    }

    RemoveDayBaselines(QStringLiteral("cOm7"));
    const DayEnergyOutcome restarted = RecordDayEnergy(cleared, 1, std::nullopt, t0 + 10000);
    QCOMPARE(VerdictName(restarted.verdict), VerdictName(DayEnergyVerdict::ChangeConfirmed));
    QCOMPARE(Text(restarted.energy), QStringLiteral("10"));
    QCOMPARE(Text(RecordDayEnergy(cleared, 4, std::nullopt, t0 + 15000).energy), QStringLiteral("13"));
    QCOMPARE(Text(DbRow(cleared, day)), QStringLiteral("13"));

    // The other meter was not cleared: its 0 is a glitch.
    QCOMPARE(VerdictName(RecordDayEnergy(other, 0, std::nullopt, t0 + 10000).verdict),
             VerdictName(DayEnergyVerdict::HeldDrop));
    QCOMPARE(Text(DbRow(other, day)), QStringLiteral("10"));
    QCOMPARE(Text(RecordDayEnergy(other, 5013, std::nullopt, t0 + 15000).energy), QStringLiteral("13"));
}

// Polling threads of several meters at once, and clears from another thread
// for a meter none of them reads: every row ends exactly right.
void TestDayEnergy::metersOnSeveralThreads()
{
    constexpr int kThreads = 4;
    constexpr int kReadings = 300;
    const qint64 t0 = LocalNoon();
    const int day = DayNumberOfMsecs(t0);
    std::atomic<int> faults{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int m = 0; m < kThreads; ++m) {
        threads.emplace_back([&, m] {
            const QString meter = QStringLiteral("THREAD%1").arg(m);
            qint32 count = 1000 * (m + 1);
            for (int i = 0; i < kReadings; ++i) {
                count += (i + m) % 3;
                const bool glitched = i % 10 == 5;
                const DayEnergyOutcome outcome =
                    RecordDayEnergy(meter, glitched ? 0 : count, std::nullopt, t0 + i * 5000);
                if (IsHeldBack(outcome.verdict) != glitched)
                    ++faults;
            }
        });
    }
    std::thread clearer([&] {
        while (!done)
            RemoveDayBaselines(QStringLiteral("IDLE"));
    });
    for (std::thread &t : threads)
        t.join();
    done = true;
    clearer.join();

    QCOMPARE(faults.load(), 0);
    for (int m = 0; m < kThreads; ++m) {
        // The first reading is the baseline: growth from the second on.
        qint32 growth = 0;
        for (int i = 1; i < kReadings; ++i)
            growth += (i + m) % 3;
        QCOMPARE(Text(DbRow(QStringLiteral("THREAD%1").arg(m), day)), QString::number(growth));
    }
}

QTEST_GUILESS_MAIN(TestDayEnergy)
#include "test_dayenergy.moc"
