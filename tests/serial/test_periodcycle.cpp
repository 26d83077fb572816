// The tariff periods through real polling cycles against a fake meter: the
// day's energy split by period in a real meter.db, and the reading's cost
// and period as the publisher gets them.
#include "data/energydbmgr.h"
#include "data/meterreading.h"
#include "data/periodenergy.h"
#include "data/tariff.h"
#include "support/tariffplans.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QDateTime>
#include <QtTest>

#include <atomic>

namespace {

std::atomic<qint64> g_clockMsecs{0};

qint64 TestClock()
{
    return g_clockMsecs.load();
}

qint64 Local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")).toMSecsSinceEpoch();
}

} // namespace

class TestPeriodCycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cycleAcross22SplitsByTime();

private:
    MeterFixture m_fixture;
};

void TestPeriodCycle::initTestCase()
{
    QVERIFY(m_fixture.Start());
    qRegisterMetaType<MeterReading>();
}

void TestPeriodCycle::cleanup()
{
    m_fixture.Reset();
    SetTariffPlans({}, 0);
}

void TestPeriodCycle::cycleAcross22SplitsByTime()
{
    SetTariffPlans({PeakValleyPlan()}, 0);
    SetResponseClock(&TestClock);
    FakeMeterSet &meters = m_fixture.MakeMeters(1);
    QVERIFY(meters.IsValid());
    const QString name = meters.Path(0);
    QVERIFY(SerialPortMgr::GetInstance()->OpenPort(name, QStringLiteral("m"), 9600));
    FakeMeter &meter = meters.Meter(0);
    meter.SetPower(40000);

    // The readings as the publisher gets them, taken queued in this thread.
    QList<MeterReading> polled;
    QObject receiver;
    connect(SerialPortMgr::GetInstance(), &SerialPortMgr::MeterPolled, &receiver,
            [&polled](const MeterReading &reading) { polled.append(reading); }, Qt::QueuedConnection);

    // 21:59:57 -> 22:00:04 carries 140 counts: 3 s of peak, 4 s of valley.
    const struct {
        const char *at;
        qint32 count;
    } cycles[] = {{"2026-05-06 21:59:50", 1000}, {"2026-05-06 21:59:57", 1070}, {"2026-05-06 22:00:04", 1210},
                  {"2026-05-06 22:00:11", 1280}};
    for (const auto &cycle : cycles) {
        g_clockMsecs = Local(cycle.at);
        meter.SetEnergy(cycle.count);
        QVERIFY(RunPollingCycle());
    }
    QTRY_COMPARE(polled.size(), 4);

    const int day = EnergyDbMgr::DayNumberOfMsecs(Local("2026-05-06 12:00:00"));
    QList<DayPeriods> days;
    QVERIFY(ReadDayPeriods(name, day, day, days));
    QCOMPARE(days.size(), 1);
    QCOMPARE(days.first().energy, qint64(280));
    QCOMPARE(days.first().periods, (QVector<qint64>{70 + 60, 80 + 70}));
    // 0.13 + 0.045, each rounded: 0.13 + 0.05.
    QCOMPARE(days.first().costCents, qint64(18));

    QStringList tariffs;
    QList<qint64> costs;
    for (const MeterReading &reading : polled) {
        tariffs << reading.tariff;
        costs << reading.costTodayCents.value_or(-1);
    }
    QCOMPARE(tariffs, (QStringList{"峰", "峰", "谷", "谷"}));
    // Each counts its own cycle's share, not yet in the file when it is sent.
    QCOMPARE(costs, (QList<qint64>{0, 7, 13 + 2, 18}));
}

QTEST_GUILESS_MAIN(TestPeriodCycle)
#include "test_periodcycle.moc"
