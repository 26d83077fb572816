// The port registry while a polling cycle is on the lines: listing, opening
// and closing ports never wait for the cycle's exchanges, and the cycle ends
// with the readings of every meter that stayed.
#include "base/logger.h"
#include "data/energydbmgr.h"
#include "data/serieskey.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "support/meterfixture.h"
#include "support/pollingrun.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// Far below the cycle's own length (nine reads at 180 ms each per line), far
// above what a call that takes no part in the I/O needs.
constexpr int kCallBoundMs = 1000;
constexpr int kReplyDelayMs = 180;

} // namespace

class TestRegistryDuringCycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registryCallsDoNotWaitForTheCycle();

private:
    MeterFixture m_fixture;
};

void TestRegistryDuringCycle::initTestCase()
{
    QVERIFY(m_fixture.Start());
}

void TestRegistryDuringCycle::registryCallsDoNotWaitForTheCycle()
{
    FakeMeterSet &meters = m_fixture.MakeMeters(7);
    QVERIFY(meters.IsValid());
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    for (int i = 0; i < 6; ++i) {
        // Read with the nine single reads, so the cycle outlasts the calls by far.
        meters.Meter(i).SetBlockReads(false);
        meters.Meter(i).SetReplyDelay(kReplyDelayMs);
        QVERIFY(ports->OpenPort(meters.Path(i), QStringLiteral("M%1").arg(i), 9600));
    }
    CycleEndCount finished;
    ports->PollNow();
    for (int i = 0; i < 6; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(meters.Meter(i).RequestsReceived() >= 1, 5000);

    QElapsedTimer call;
    call.start();
    QCOMPARE(ports->GetAliasList().size(), 6);
    QVERIFY(ports->HasPort(meters.Path(3)));
    QVERIFY2(call.elapsed() < kCallBoundMs, qPrintable(QStringLiteral("listing took %1 ms").arg(call.elapsed())));

    call.restart();
    QVERIFY(ports->ClosePort(meters.Path(5)));
    QVERIFY2(call.elapsed() < kCallBoundMs, qPrintable(QStringLiteral("closing took %1 ms").arg(call.elapsed())));

    call.restart();
    QVERIFY(ports->OpenPort(meters.Path(6), QStringLiteral("M6"), 9600));
    QVERIFY2(call.elapsed() < kCallBoundMs, qPrintable(QStringLiteral("opening took %1 ms").arg(call.elapsed())));
    QCOMPARE(finished.Count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(finished.Count() > 0, 15000);
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (int i = 0; i < 5; ++i) {
        double value = 0;
        qint64 msecs = 0;
        QVERIFY(store->GetLatest(SeriesKey(meters.Path(i), Quantity::Energy), value, msecs));
        MeterStatus status;
        QVERIFY(store->GetMeterStatus(meters.Path(i), status));
        QVERIFY(status.online);
    }
    MeterStatus closed;
    QVERIFY(!store->GetMeterStatus(meters.Path(5), closed));
    m_fixture.Reset();
}

QTEST_GUILESS_MAIN(TestRegistryDuringCycle)
#include "test_registryduringcycle.moc"
