#include "base/configmgr.h"
#include "base/tariffsetting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestTariffSetting : public QObject {
    Q_OBJECT

private slots:
    void ranges_data();
    void ranges();
    void prices_data();
    void prices();
    void fileRoundTrip();
    void unreadablePlanLeftOut_data();
    void unreadablePlanLeftOut();
    void priceOnlyFileHasNoPlan();
};

void TestTariffSetting::ranges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("written"); // as saved again
    QTest::newRow("two ranges") << "08:00-11:00 18:00-22:00" << true << "08:00-11:00 18:00-22:00";
    QTest::newRow("across midnight") << "22:00-06:00" << true << "22:00-06:00";
    QTest::newRow("to 24:00") << "18:00-24:00" << true << "18:00-24:00";
    QTest::newRow("all day") << "00:00-24:00" << true << "00:00-24:00";
    QTest::newRow("commas, one digit hour") << "8:00-11:00,12:30-13:00" << true << "08:00-11:00 12:30-13:00";
    QTest::newRow("none") << "" << true << "";
    QTest::newRow("24:00 as a start") << "24:00-06:00" << false << "";
    QTest::newRow("minute 60") << "08:60-09:00" << false << "";
    QTest::newRow("hour 25") << "08:00-25:00" << false << "";
    QTest::newRow("no end") << "08:00" << false << "";
    QTest::newRow("word") << "morning" << false << "";
}

void TestTariffSetting::ranges()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, written);
    QList<TariffRange> ranges;
    QCOMPARE(ParseTariffRanges(text, ranges), ok);
    if (ok)
        QCOMPARE(TariffRangesText(ranges), written);
}

void TestTariffSetting::prices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("units");
    QTest::addColumn<QString>("written");
    QTest::newRow("four decimals") << "0.5883" << true << qint64(5883) << "0.5883";
    QTest::newRow("two decimals") << "1.2" << true << qint64(12000) << "1.20";
    QTest::newRow("whole") << "3" << true << qint64(30000) << "3.00";
    QTest::newRow("zero") << "0" << true << qint64(0) << "0.00";
    QTest::newRow("largest") << "9999.9999" << true << qint64(99999999) << "9999.9999";
    QTest::newRow("five decimals") << "0.58831" << false << qint64(0) << "";
    QTest::newRow("negative") << "-0.5" << false << qint64(0) << "";
    QTest::newRow("too large") << "10000" << false << qint64(0) << "";
    QTest::newRow("word") << "cheap" << false << qint64(0) << "";
    QTest::newRow("empty") << "" << false << qint64(0) << "";
}

void TestTariffSetting::prices()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, units);
    QFETCH(QString, written);
    qint64 parsed = -1;
    QCOMPARE(ParsePriceUnits(text, parsed), ok);
    if (ok) {
        QCOMPARE(parsed, units);
        QCOMPARE(PriceText(parsed), written);
    }
}

namespace {

TariffPlan Plan(const QString &meter)
{
    TariffPlan plan;
    plan.meter = meter;
    TariffPeriod peak{QStringLiteral("峰"), {}, {}};
    TariffPeriod valley{QStringLiteral("谷"), {}, {}};
    ParseTariffRanges(QStringLiteral("08:00-22:00"), peak.workday);
    ParseTariffRanges(QStringLiteral("22:00-08:00"), valley.workday);
    ParseTariffRanges(QStringLiteral("00:00-24:00"), valley.weekend);
    plan.periods = {peak, valley};
    plan.versions = {{QDate(2026, 1, 1), {10327, 2767}}, {QDate(2026, 7, 1), {11000, 3000}}};
    plan.weekendDates = {QDate(2026, 10, 1), QDate(2026, 10, 2)};
    return plan;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

void TestTariffSetting::fileRoundTrip()
{
    QTemporaryDir dir;
    ConfigMgr *config = ConfigMgr::GetInstance();
    QVERIFY(config->Load(dir.path()));
    const QList<TariffPlan> plans{Plan(QString()), Plan(QStringLiteral("/dev/ttyUSB0"))};
    config->GetValues()->price = 0.6;
    config->GetValues()->tariffs = plans;
    QVERIFY(config->SaveAll());

    const QByteArray file = ReadFile(dir.path() + QStringLiteral("/cfg.conf"));
    QVERIFY2(file.contains("[Tariff]\n"), file.constData());
    QVERIFY2(file.contains("prices_1=1.0327 0.2767\n"), file.constData());
    QVERIFY2(file.contains("workday_2=22:00-08:00\n"), file.constData());
    QVERIFY2(file.contains("[Tariff_1]\n"), file.constData());
    QVERIFY(config->Load(dir.path()));
    QCOMPARE(config->GetValues()->tariffs.size(), 2);
    QVERIFY(config->GetValues()->tariffs == plans);
    QCOMPARE(config->GetValues()->price, 0.6);
}

void TestTariffSetting::unreadablePlanLeftOut_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::newRow("a bad time") << QByteArray("periods=a,b\nworkday_1=08:00-2x:00\nversions=1\nfrom_1=2026-01-01\nprices_1=1 2\n");
    QTest::newRow("a price missing") << QByteArray("periods=a,b\nversions=1\nfrom_1=2026-01-01\nprices_1=1\n");
    QTest::newRow("no version") << QByteArray("periods=a,b\nversions=0\n");
    QTest::newRow("a bad date") << QByteArray("periods=a\nversions=1\nfrom_1=2026-02-30\nprices_1=1\n");
    QTest::newRow("versions out of order")
        << QByteArray("periods=a\nversions=2\nfrom_1=2026-02-01\nprices_1=1\nfrom_2=2026-01-01\nprices_2=2\n");
    QTest::newRow("seven periods") << QByteArray("periods=a,b,c,d,e,f,g\nversions=0\n");
}

void TestTariffSetting::unreadablePlanLeftOut()
{
    QFETCH(QByteArray, group);
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.path() + QStringLiteral("/cfg.conf"), "[Common]\nprice=0.5\n[Tariff]\n" + group));
    QVERIFY(ConfigMgr::GetInstance()->Load(dir.path()));
    QVERIFY(ConfigMgr::GetInstance()->GetValues()->tariffs.isEmpty());
    QCOMPARE(ConfigMgr::GetInstance()->GetValues()->price, 0.5);
}

void TestTariffSetting::priceOnlyFileHasNoPlan()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/cfg.conf");
    QVERIFY(WriteFile(path, "[Common]\nspCount=0\nprice=0.6\nisEnglish=0\n"));
    ConfigMgr *config = ConfigMgr::GetInstance();
    QVERIFY(config->Load(dir.path()));
    QVERIFY(config->GetValues()->tariffs.isEmpty());
    // Saved again, the file gains no tariff group.
    QVERIFY(config->SaveAll());
    QVERIFY(!ReadFile(path).contains("Tariff"));
}

QTEST_GUILESS_MAIN(TestTariffSetting)
#include "test_tariffsetting.moc"
