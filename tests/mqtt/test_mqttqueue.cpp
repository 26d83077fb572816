// The MQTT message queue in a real meter.db: order, removal after the
// acknowledgement, the bounds, a restart, and the energy tables left alone.
#include "data/energydbmgr.h"
#include "support/testdatadir.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

QStringList Payloads(const QList<EnergyDbMgr::QueuedMessage> &messages)
{
    QStringList payloads;
    for (const auto &m : messages)
        payloads << QString::fromUtf8(m.payload);
    return payloads;
}

QStringList QueuedPayloads()
{
    QList<EnergyDbMgr::QueuedMessage> all;
    EnergyDbMgr::GetInstance()->NextMqtt(0, 1000000, all);
    return Payloads(all);
}

// Every row of a table, as a second connection reads the file.
QStringList RowsInFile(const QString &path, const char *sql)
{
    QStringList rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                QStringList columns;
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
                rows << columns.join(QLatin1Char('|'));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

class TestMqttQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void messagesComeBackInOrder();
    void onlyAcknowledgedOnesGo();
    void idsNeverRepeat();
    void queueSurvivesReopening();
    void bounds_data();
    void bounds();
    void energyTablesUntouched();
    void closedDatabaseFailsEveryCall();

private:
    TestDataDir m_dataDir;
    QString m_path;
};

void TestMqttQueue::init()
{
    QVERIFY(m_dataDir.IsValid());
    m_path = m_dataDir.Path() + QStringLiteral("/%1.db").arg(QTest::currentTestFunction());
    QFile::remove(m_path);
    QCOMPARE(EnergyDbMgr::GetInstance()->Open(m_path.toUtf8()), 0);
    qint64 count = -1;
    QVERIFY(EnergyDbMgr::GetInstance()->OpenMqttQueue(count));
    QCOMPARE(count, qint64(0));
}

void TestMqttQueue::cleanup()
{
    EnergyDbMgr::GetInstance()->Close();
}

void TestMqttQueue::messagesComeBackInOrder()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const QStringList payloads{"{\"v\":1}", "{\"alias\":\"车间一号\"}", "", "{\"v\":3}", QString(5000, QLatin1Char('x'))};
    QList<qint64> ids;
    for (int i = 0; i < payloads.size(); ++i)
        ids << db->EnqueueMqtt(QStringLiteral("meter/m%1/state").arg(i), payloads[i].toUtf8(), 1000 + i);
    for (int i = 1; i < ids.size(); ++i)
        QVERIFY(ids[i] > ids[i - 1]);
    QList<EnergyDbMgr::QueuedMessage> all;
    QVERIFY(db->NextMqtt(0, 100, all));
    QCOMPARE(Payloads(all), payloads);
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].id, ids[i]);
        QCOMPARE(all[i].topic, QStringLiteral("meter/m%1/state").arg(i));
        QCOMPARE(all[i].created, qint64(1000 + i));
    }
    QList<EnergyDbMgr::QueuedMessage> window;
    QVERIFY(db->NextMqtt(ids[1], 2, window));
    QCOMPARE(Payloads(window), payloads.mid(2, 2));
    QVERIFY(db->NextMqtt(ids.last(), 10, window));
    QVERIFY(window.isEmpty());
}

void TestMqttQueue::onlyAcknowledgedOnesGo()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    QList<qint64> ids;
    for (const char *p : {"a", "b", "c", "d", "e"})
        ids << db->EnqueueMqtt(QStringLiteral("t"), p, 1);
    QCOMPARE(db->RemoveMqtt({ids[1], ids[3], ids.last() + 100}), qint64(2));
    QCOMPARE(QueuedPayloads(), (QStringList{"a", "c", "e"}));
    QCOMPARE(db->RemoveMqtt({ids[1]}), qint64(0)); // acknowledged twice
    QCOMPARE(db->RemoveMqtt({}), qint64(0));
    QCOMPARE(QueuedPayloads(), (QStringList{"a", "c", "e"}));
}

void TestMqttQueue::idsNeverRepeat()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    const qint64 first = db->EnqueueMqtt(QStringLiteral("t"), "a", 1);
    const qint64 second = db->EnqueueMqtt(QStringLiteral("t"), "b", 1);
    QCOMPARE(db->RemoveMqtt({first, second}), qint64(2));
    const qint64 third = db->EnqueueMqtt(QStringLiteral("t"), "c", 1);
    QVERIFY2(third > second, qPrintable(QStringLiteral("%1 after %2").arg(third).arg(second)));
    QList<EnergyDbMgr::QueuedMessage> after;
    QVERIFY(db->NextMqtt(second, 10, after));
    QCOMPARE(Payloads(after), QStringList{"c"});
}

void TestMqttQueue::queueSurvivesReopening()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (const char *p : {"one", "two", "three"})
        db->EnqueueMqtt(QStringLiteral("meter/x/state"), p, 7);
    db->Close();
    QCOMPARE(db->Open(m_path.toUtf8()), 0);
    qint64 count = 0;
    QVERIFY(db->OpenMqttQueue(count));
    QCOMPARE(count, qint64(3));
    QCOMPARE(QueuedPayloads(), (QStringList{"one", "two", "three"}));
    QCOMPARE(RowsInFile(m_path, "SELECT topic, payload, created FROM mqttqueue ORDER BY id;"),
             (QStringList{"meter/x/state|one|7", "meter/x/state|two|7", "meter/x/state|three|7"}));
}

void TestMqttQueue::bounds_data()
{
    QTest::addColumn<QList<qint64>>("created"); // payload i is "m<i>"
    QTest::addColumn<qint64>("createdBefore");
    QTest::addColumn<qint64>("maxCount");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("within both") << QList<qint64>{10, 20, 30} << qint64(5) << qint64(10)
                                 << QStringList{"m0", "m1", "m2"};
    QTest::newRow("too many: oldest go") << QList<qint64>{10, 20, 30, 40, 50} << qint64(0) << qint64(2)
                                         << QStringList{"m3", "m4"};
    QTest::newRow("too old") << QList<qint64>{10, 20, 30, 40} << qint64(30) << qint64(100)
                             << QStringList{"m2", "m3"};
    QTest::newRow("age first, then count") << QList<qint64>{10, 20, 30, 40, 50} << qint64(20) << qint64(2)
                                           << QStringList{"m3", "m4"};
    // A clock set back: age goes by creation time, count by arrival.
    QTest::newRow("clock set back") << QList<qint64>{50, 10, 60, 20} << qint64(30) << qint64(1)
                                    << QStringList{"m2"};
    QTest::newRow("bound of zero empties it") << QList<qint64>{10, 20} << qint64(0) << qint64(0) << QStringList{};
}

void TestMqttQueue::bounds()
{
    QFETCH(QList<qint64>, created);
    QFETCH(qint64, createdBefore);
    QFETCH(qint64, maxCount);
    QFETCH(QStringList, kept);
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    for (int i = 0; i < created.size(); ++i)
        db->EnqueueMqtt(QStringLiteral("t"), QStringLiteral("m%1").arg(i).toUtf8(), created[i]);
    QCOMPARE(db->TrimMqtt(createdBefore, maxCount), qint64(created.size() - kept.size()));
    QCOMPARE(QueuedPayloads(), kept);
    // Once within the bounds, trimming again removes nothing.
    QCOMPARE(db->TrimMqtt(createdBefore, maxCount), qint64(0));
}

void TestMqttQueue::energyTablesUntouched()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    db->UpsertDayEnergy(QStringLiteral("/dev/pts/1"), 120, 19000);
    db->UpsertDayEnergy(QStringLiteral("/dev/pts/2"), 30, 19001);
    const QStringList schemaBefore =
        RowsInFile(m_path, "SELECT name, sql FROM sqlite_master WHERE name IN ('energytb', 'emonth') ORDER BY name;");
    const QStringList rowsBefore = RowsInFile(m_path, "SELECT * FROM energytb ORDER BY id;");
    QVERIFY(!rowsBefore.isEmpty());
    for (int i = 0; i < 50; ++i)
        db->EnqueueMqtt(QStringLiteral("t"), "x", i);
    QList<EnergyDbMgr::QueuedMessage> all;
    QVERIFY(db->NextMqtt(0, 100, all));
    db->RemoveMqtt({all.first().id, all.last().id});
    db->TrimMqtt(10, 20);
    QCOMPARE(RowsInFile(m_path, "SELECT * FROM energytb ORDER BY id;"), rowsBefore);
    QCOMPARE(RowsInFile(m_path, "SELECT name, sql FROM sqlite_master WHERE name IN ('energytb', 'emonth') ORDER BY name;"),
             schemaBefore);
    int energy = 0;
    QVERIFY(db->GetDayEnergy(QStringLiteral("/dev/pts/1"), 19000, energy));
    QCOMPARE(energy, 120);
}

void TestMqttQueue::closedDatabaseFailsEveryCall()
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    db->Close();
    qint64 count = 0;
    QVERIFY(!db->OpenMqttQueue(count));
    QCOMPARE(db->EnqueueMqtt(QStringLiteral("t"), "x", 1), qint64(-1));
    QList<EnergyDbMgr::QueuedMessage> messages;
    QVERIFY(!db->NextMqtt(0, 1, messages));
    QCOMPARE(db->RemoveMqtt({1}), qint64(-1));
    QCOMPARE(db->TrimMqtt(0, 1), qint64(-1));
}

QTEST_GUILESS_MAIN(TestMqttQueue)
#include "test_mqttqueue.moc"
