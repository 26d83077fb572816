#include "data/alarmlog.h"
#include "data/energydbmgr.h"
#include "sqlfile.h"

#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(AlarmFlags)

namespace {

EnergyDbMgr *Db()
{
    return EnergyDbMgr::GetInstance();
}

AlarmFlags Flags(std::initializer_list<int> kinds)
{
    AlarmFlags f;
    bool *bits[] = {&f.overVoltage, &f.overCurrent, &f.overPower, &f.overEnergy, &f.overTemperature, &f.overWorkTime};
    for (int kind : kinds)
        *bits[kind] = true;
    return f;
}

AlarmTracker::Values Measured(double volts)
{
    AlarmTracker::Values v;
    v[0] = volts;
    return v;
}

// "kind raised-cleared" per row of the meter, oldest first; open rows end in "-".
QStringList History(const QString &meter)
{
    AlarmFilter filter;
    filter.meter = meter;
    filter.limit = 1000;
    QList<AlarmRecord> records;
    if (!Db()->GetAlarmRecords(filter, records))
        return {QStringLiteral("query failed")};
    QStringList rows;
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        rows.append(QStringLiteral("%1 %2-%3")
                        .arg(AlarmKindKey(it->kind))
                        .arg(it->raised)
                        .arg(it->cleared ? QString::number(it->cleared) : QString()));
    return rows;
}

} // namespace

class TestAlarmLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        Db()->Close();
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("meter-%1.db").arg(++m_files));
        QCOMPARE(Db()->Open(QFile::encodeName(m_path)), 0);
    }
    void cleanupTestCase() { Db()->Close(); }

    void kindKeysRoundTrip()
    {
        for (int kind = 0; kind < kAlarmKindCount; ++kind)
            QCOMPARE(AlarmKindFromKey(AlarmKindKey(kind)), kind);
        QCOMPARE(AlarmKindFromKey(QStringLiteral("over_everything")), -1);
        QVERIFY(AlarmKindKey(kAlarmKindCount).isEmpty());
    }

    // Each step: the flags a cycle saw at that time; the rows they leave.
    void cyclesMakeRows_data()
    {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<AlarmFlags>>("flags");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("raised and still raised: one open row")
            << QList<int>{10, 20, 30} << QList<AlarmFlags>{Flags({}), Flags({0}), Flags({0})}
            << QStringList{"over_voltage 20-"};
        QTest::newRow("raise, clear, raise again: two rows")
            << QList<int>{10, 20, 30, 40} << QList<AlarmFlags>{Flags({0}), Flags({}), Flags({}), Flags({0})}
            << QStringList{"over_voltage 10-20", "over_voltage 40-"};
        QTest::newRow("kinds rise and clear on their own")
            << QList<int>{10, 20, 30}
            << QList<AlarmFlags>{Flags({0, 2}), Flags({2, 5}), Flags({})}
            << QStringList{"over_voltage 10-20", "over_power 10-30", "over_work_time 20-30"};
    }
    void cyclesMakeRows()
    {
        QFETCH(QList<int>, times);
        QFETCH(QList<AlarmFlags>, flags);
        QFETCH(QStringList, rows);
        AlarmTracker tracker;
        for (int i = 0; i < times.size(); ++i)
            tracker.Observe(QStringLiteral("COM1"), flags[i], times[i], Measured(231.5));
        QCOMPARE(History(QStringLiteral("COM1")), rows);
    }

    // A restart while an alarm is raised continues its row, keeps its
    // acknowledgement, and clears it when the flag is then seen off.
    void restartContinuesTheOpenRow()
    {
        {
            AlarmTracker before;
            before.Observe(QStringLiteral("COM1"), Flags({0}), 100, Measured(260));
        }
        QVERIFY(Db()->AcknowledgeAlarm(QStringLiteral("COM1"), 0, 150));
        AlarmTracker after;
        after.Observe(QStringLiteral("COM1"), Flags({0}), 200, Measured(261));
        QCOMPARE(History(QStringLiteral("COM1")), QStringList{"over_voltage 100-"});
        QList<AlarmRecord> open;
        QVERIFY(Db()->GetOpenAlarms(QStringLiteral("COM1"), open));
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0].acknowledged, qint64(150));
        QCOMPARE(open[0].value, std::optional<double>(260));
        after.Observe(QStringLiteral("COM1"), Flags({}), 300, Measured(230));
        QCOMPARE(History(QStringLiteral("COM1")), QStringList{"over_voltage 100-300"});
    }

    // Only the open, not yet acknowledged row takes an acknowledgement: a
    // second press keeps the first time, a cleared row none.
    void acknowledgementOfTheOpenRowOnly()
    {
        AlarmTracker tracker;
        tracker.Observe(QStringLiteral("COM1"), Flags({1}), 10, {});
        tracker.Observe(QStringLiteral("COM1"), Flags({}), 20, {});
        tracker.Observe(QStringLiteral("COM1"), Flags({1}), 30, {});
        QVERIFY(Db()->AcknowledgeAlarm(QStringLiteral("COM1"), 1, 35));
        QVERIFY(Db()->AcknowledgeAlarm(QStringLiteral("COM1"), 1, 36));
        QVERIFY(Db()->SetAlarmThreshold(QStringLiteral("COM1"), 1, 40.0));
        const QStringList rows = QueryOther(
            m_path, "SELECT raised, IFNULL(acknowledged, 'NULL'), IFNULL(threshold, 'NULL') FROM alarmlog ORDER BY id;");
        QCOMPARE(rows, (QStringList{"10|NULL|NULL", "30|35|40.0"}));
    }

    void filtersAndOrder()
    {
        AlarmTracker tracker;
        tracker.Observe(QStringLiteral("COM1"), Flags({0}), 10, {});
        tracker.Observe(QStringLiteral("COM2"), Flags({0, 1}), 20, {});
        tracker.Observe(QStringLiteral("COM1"), Flags({}), 30, {});
        tracker.Observe(QStringLiteral("COM1' OR '1'='1"), Flags({2}), 40, {});
        QList<AlarmRecord> records;
        AlarmFilter all;
        QVERIFY(Db()->GetAlarmRecords(all, records));
        QCOMPARE(records.size(), 4);
        QCOMPARE(records.first().raised, qint64(40)); // newest first
        QCOMPARE(records.last().meter, QStringLiteral("COM1"));

        AlarmFilter open;
        open.openOnly = true;
        QVERIFY(Db()->GetAlarmRecords(open, records));
        QCOMPARE(records.size(), 3);

        AlarmFilter byKind;
        byKind.kind = 0;
        QVERIFY(Db()->GetAlarmRecords(byKind, records));
        QCOMPARE(records.size(), 2);

        AlarmFilter quoted;
        quoted.meter = QStringLiteral("COM1' OR '1'='1");
        QVERIFY(Db()->GetAlarmRecords(quoted, records));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].kind, 2);

        AlarmFilter limited;
        limited.limit = 2;
        QVERIFY(Db()->GetAlarmRecords(limited, records));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].raised, qint64(20));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_files = 0;
};

QTEST_GUILESS_MAIN(TestAlarmLog)
#include "test_alarmlog.moc"
