// Calls from the GUI that need the port registry get their turn while the
// polling cycles run back to back (six answering meters take longer than the
// 5000 ms interval, so the polling timer is always overdue).
#include "app/logger.h"
#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "support/fakemeterset.h"
#include "support/testdatadir.h"

#include <QElapsedTimer>
#include <QtTest>

class TestRegistryTurns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void guiCallsGetTheirTurn_data();
    void guiCallsGetTheirTurn();

private:
    TestDataDir m_dataDir;
    std::unique_ptr<FakeMeterSet> m_meters;
};

void TestRegistryTurns::initTestCase()
{
    QVERIFY(m_dataDir.IsValid());
    QVERIFY(InitLogger(m_dataDir.Path()));
    QCOMPARE(EnergyDbMgr::GetInstance()->Open((m_dataDir.Path() + QStringLiteral("/meter.db")).toUtf8()), 0);
    m_meters = std::make_unique<FakeMeterSet>(6);
    QVERIFY(m_meters->IsValid());
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    ports->SetPollingEnabled(false);
    for (int i = 0; i < m_meters->Count(); ++i)
        QVERIFY(ports->OpenPort(m_meters->Path(i), QStringLiteral("M%1").arg(i), 9600));
}

void TestRegistryTurns::guiCallsGetTheirTurn_data()
{
    QTest::addColumn<bool>("pollingThread");
    QTest::newRow("polling thread") << true;
    QTest::newRow("cycles called back to back") << false;
}

void TestRegistryTurns::guiCallsGetTheirTurn()
{
    QFETCH(bool, pollingThread);
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread poller;
    if (pollingThread) {
        ports->SetPollingEnabled(true);
    } else {
        poller = std::thread([&] {
            while (!stop) {
                ports->OnTimeout();
                ++cycles;
            }
        });
    }
    // Well into the cycles, each call must get in after at most the running one.
    QTest::qWait(pollingThread ? 7000 : 1500);
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer waited;
        waited.start();
        const QStringList aliases = ports->GetAliasList();
        QCOMPARE(aliases.size(), 6);
        QVERIFY2(waited.elapsed() < 15000, qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
        QTest::qWait(500);
    }
    if (pollingThread) {
        ports->SetPollingEnabled(false);
    } else {
        stop = true;
        poller.join();
        QVERIFY(cycles > 0);
    }
}

QTEST_MAIN(TestRegistryTurns)
#include "test_registryturns.moc"
