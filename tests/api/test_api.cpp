// The HTTP API of the real headless service, with fake meters behind
// loopback gateways and a meter.db holding days and readings made here:
// every endpoint's payload against what the meters and the file hold, the
// refusals of bad parameters, the token, and an address beyond loopback.
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "fakemeter.h"
#include "support/readingrow.h"
#include "support/servicerun.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 kHour = 3600 * 1000LL;

QJsonDocument Json(const HttpAnswer &answer)
{
    return QJsonDocument::fromJson(answer.body);
}

QString Day(int dayNumber)
{
    return QDate(1970, 1, 1).addDays(dayNumber).toString(Qt::ISODate);
}

QByteArray Iso(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
}

} // namespace

class TestApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void healthAndMeters();
    void metrics();
    void days();
    void readings();
    void badRequests_data();
    void badRequests();
    void tokenRequired();
    void otherThanLoopback_data();
    void otherThanLoopback();

private:
    bool Seed(const QString &dataDir);
    [[nodiscard]] QString Name(int i) const { return QStringLiteral("127.0.0.1:%1").arg(m_meters[i]->TcpPort()); }
    [[nodiscard]] QString Id(int i) const { return ServiceRun::MeterId(m_meters[i]->TcpPort()); }

    std::vector<std::unique_ptr<FakeMeter>> m_meters;
    std::unique_ptr<ServiceRun> m_service;
    int m_port = 0;
    qint64 m_seededAt = 0;
    int m_today = 0;
};

bool TestApi::Seed(const QString &dataDir)
{
    // Days and readings stored before the service starts, as an earlier run left them.
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    if (!QDir().mkpath(dataDir) || db->Open((dataDir + QStringLiteral("/meter.db")).toUtf8()) != 0)
        return false;
    m_seededAt = QDateTime::currentMSecsSinceEpoch();
    m_today = DayNumberOfMsecs(m_seededAt);
    bool ok = db->UpsertDayEnergy(Name(0), 1500, m_today - 3) && db->UpsertDayEnergy(Name(0), 2500, m_today - 2) &&
              db->UpsertDayEnergy(Name(0), 3250, m_today - 1);
    CycleWrites writes;
    writes.AddReading(Name(0), MakeReading(m_seededAt - 2 * kHour, 230.5, 2.0, 460.0, 100000));
    writes.AddReading(Name(0), MakeReading(m_seededAt - 2 * kHour + 5000, 231.5, 2.5, 578.0, 100001));
    // Past the 7 days raw: the service folds them into a 10-minute slot.
    const qint64 old = SlotStart(m_seededAt - 10 * kDayMsecs);
    writes.AddReading(Name(0), MakeReading(old + 60000, 200.0, 1.0, 200.0, 90000));
    writes.AddReading(Name(0), MakeReading(old + 120000, 210.0, 3.0, 600.0, 90010));
    ok = ok && db->WriteCycle(writes);
    db->Close();
    return ok;
}

void TestApi::initTestCase()
{
    for (int i = 0; i < 2; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        meter->SetVoltage(221.5 + i);
        meter->SetCurrent(1.25 + i);
        meter->SetPower(275.0 + 10 * i);
        meter->SetEnergy(123450 + i);
        QVERIFY(meter->ListenTcp(0, FakeMeterFraming::Rtu));
        m_meters.push_back(std::move(meter));
    }
    FakeMeterThresholds low;
    low.voltage = 200.0; // the first meter reports over-voltage
    m_meters[0]->SetThresholds(low);

    m_service = std::make_unique<ServiceRun>();
    QVERIFY(Seed(m_service->DataDir()));
    QVERIFY(m_service->WriteConfig({{m_meters[0]->TcpPort(), QStringLiteral("M1"), 2},
                                    {m_meters[1]->TcpPort(), QStringLiteral("Kitchen \"west\""), 2}},
                                   "[Api]\nenabled=1\nport=0\n\n[Tariff]\nperiods=peak,valley\n"
                                   "workday_1=08:00-22:00\nweekend_1=08:00-22:00\nworkday_2=22:00-08:00\n"
                                   "weekend_2=22:00-08:00\nversions=1\nfrom_1=2020-01-01\nprices_1=1.00 0.30\n"));
    QVERIFY(m_service->Start());
    QVERIFY2(m_service->WaitForLog("api: serving http://127.0.0.1:"), m_service->LogText().constData());
    m_port = m_service->ApiPort();
    QVERIFY(m_port > 0);
    // Until both meters have been polled once.
    QVERIFY(QTest::qWaitFor([this] {
        const QJsonArray meters = Json(HttpGet(m_port, "/api/meters")).array();
        return meters.size() == 2 && meters[0].toObject().value("online").toBool() &&
               meters[1].toObject().value("online").toBool();
    }, 30000));
}

void TestApi::cleanupTestCase()
{
    int exitCode = -2;
    QVERIFY(m_service->Terminate(10000, exitCode));
    QCOMPARE(exitCode, 0);
}

void TestApi::healthAndMeters()
{
    const HttpAnswer health = HttpGet(m_port, "/api/health");
    QCOMPARE(health.status, 200);
    QCOMPARE(health.contentType, QByteArray("application/json; charset=utf-8"));
    const QJsonObject h = Json(health).object();
    QCOMPARE(h.value("status").toString(), QStringLiteral("ok"));
    QCOMPARE(h.value("version").toString(), QStringLiteral(METER_PROJECT_VERSION));
    QCOMPARE(h.value("meters").toInt(), 2);

    // In the order of the meters' names.
    const QJsonArray meters = Json(HttpGet(m_port, "/api/meters")).array();
    QCOMPARE(meters.size(), 2);
    const bool inOrder = Name(0) < Name(1);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject m = meters[inOrder ? i : 1 - i].toObject();
        QCOMPARE(m.value("id").toString(), Id(i));
        QCOMPARE(m.value("name").toString(), Name(i));
        QCOMPARE(m.value("voltage").toDouble(), 221.5 + i);
        QCOMPARE(m.value("current").toDouble(), 1.25 + i);
        QCOMPARE(m.value("power").toDouble(), 275.0 + 10 * i);
        QCOMPARE(m.value("energy_kwh").toDouble(), (123450 + i) / 1000.0);
        QVERIFY(m.value("day_energy_kwh").isDouble());
        const QDateTime last = QDateTime::fromString(m.value("last_reading").toString(), Qt::ISODateWithMs);
        QVERIFY2(last.isValid() && m.value("last_reading").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")),
                 qPrintable(m.value("last_reading").toString()));
        QVERIFY(qAbs(last.msecsTo(QDateTime::currentDateTime())) < 60000);
        const QJsonObject alarms = m.value("alarms").toObject();
        QCOMPARE(alarms.size(), 6);
        QCOMPARE(alarms.value("over_voltage").toBool(), i == 0);
        QCOMPARE(alarms.value("over_current").toBool(), false);
    }
    QCOMPARE(meters[inOrder ? 0 : 1].toObject().value("alias").toString(), QStringLiteral("M1"));
    QCOMPARE(meters[inOrder ? 1 : 0].toObject().value("alias").toString(), QStringLiteral("Kitchen \"west\""));

    const HttpAnswer one = HttpGet(m_port, "/api/meters/" + Id(1).toUtf8());
    QCOMPARE(one.status, 200);
    QCOMPARE(Json(one).object().value("name").toString(), Name(1));
    QCOMPARE(Json(one).object().value("voltage").toDouble(), 222.5);
}

void TestApi::metrics()
{
    // The first cycle's end may still be on its way when the meters are online.
    const auto cyclesOf = [](const QByteArray &body) {
        for (const QByteArray &line : body.split('\n')) {
            if (line.startsWith("meter_assistant_cycles_total "))
                return line.mid(29).toLongLong();
        }
        return -1LL;
    };
    HttpAnswer answer;
    QVERIFY(QTest::qWaitFor([&] {
        answer = HttpGet(m_port, "/metrics");
        return cyclesOf(answer.body) >= 1;
    }, 20000));
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.contentType.startsWith("text/plain; version=0.0.4"));
    const QByteArray first = "{meter=\"" + Id(0).toUtf8() + "\",alias=\"M1\"";
    const QByteArray second = "{meter=\"" + Id(1).toUtf8() + "\",alias=\"Kitchen \\\"west\\\"\"";
    const QList<QByteArray> lines = answer.body.split('\n');
    const QList<QByteArray> expected = {
        "meter_voltage_volts" + first + "} 221.5",
        "meter_current_amperes" + first + "} 1.25",
        "meter_power_watts" + first + "} 275",
        "meter_energy_kwh_total" + first + "} 123.45",
        "meter_online" + first + "} 1",
        "meter_alarm" + first + ",kind=\"over_voltage\"} 1",
        "meter_alarm" + first + ",kind=\"over_power\"} 0",
        "meter_voltage_volts" + second + "} 222.5",
        "meter_energy_kwh_total" + second + "} 123.451",
        "meter_alarm" + second + ",kind=\"over_voltage\"} 0",
        "# TYPE meter_energy_kwh_total counter",
        "# TYPE meter_voltage_volts gauge",
    };
    for (const QByteArray &line : expected)
        QVERIFY2(lines.contains(line), (line + "\n" + answer.body).constData());
    for (const QByteArray &line : lines)
        QVERIFY2(line.isEmpty() || line.startsWith('#') || line.startsWith("meter_"), line.constData());
    // The line's own counters: the default meter's one block read a cycle, all answered.
    QVERIFY(answer.body.contains("meter_timeouts_total" + first + "} 0\n"));
    QVERIFY(answer.body.contains("meter_bad_replies_total" + first + "} 0\n"));
    const int at = answer.body.indexOf("meter_requests_total" + first + "} ");
    QVERIFY(at >= 0);
    QVERIFY(answer.body.mid(at).split('\n').first().split(' ').last().toLongLong() >= 1);
    QVERIFY(answer.body.contains("meter_day_energy_kwh" + first + "} "));
    QVERIFY(answer.body.contains("meter_assistant_cycle_duration_seconds_count "));
}

void TestApi::days()
{
    const QByteArray base = "/api/meters/" + Id(0).toUtf8() + "/days";
    const HttpAnswer two = HttpGet(m_port, base + "?from=" + Day(m_today - 2).toUtf8() + "&to=" + Day(m_today - 1).toUtf8());
    QCOMPARE(two.status, 200);
    const QJsonArray days = Json(two).array();
    QCOMPARE(days.size(), 2);
    QCOMPARE(days[0].toObject().value("day").toString(), Day(m_today - 2));
    QCOMPARE(days[0].toObject().value("energy_kwh").toDouble(), 2.5);
    QCOMPARE(days[1].toObject().value("day").toString(), Day(m_today - 1));
    QCOMPARE(days[1].toObject().value("energy_kwh").toDouble(), 3.25);

    // Today's row is the one the live reading counts.
    const QByteArray today = Day(m_today).toUtf8();
    const QJsonArray now = Json(HttpGet(m_port, base + "?from=" + today + "&to=" + today)).array();
    QCOMPARE(now.size(), 1);
    const QJsonObject live = Json(HttpGet(m_port, "/api/meters/" + Id(0).toUtf8())).object();
    QCOMPARE(now[0].toObject().value("energy_kwh").toDouble(), live.value("day_energy_kwh").toDouble());

    // The plan's periods, split in the background at the start: without
    // readings behind them by the time each period holds; priced per period.
    QJsonObject priced;
    QVERIFY(QTest::qWaitFor([&] {
        priced = Json(HttpGet(m_port, base + "?from=" + Day(m_today - 2).toUtf8() + "&to=" + Day(m_today - 2).toUtf8()))
                     .array()[0]
                     .toObject();
        const QJsonArray split = priced.value("periods").toArray();
        return split.size() == 2 &&
               qRound((split[0].toObject().value("energy_kwh").toDouble() +
                       split[1].toObject().value("energy_kwh").toDouble()) * 1000) == 2500;
    }, 10000));
    const QJsonArray split = priced.value("periods").toArray();
    QCOMPARE(split[0].toObject().value("name").toString(), QStringLiteral("peak"));
    QCOMPARE(split[1].toObject().value("name").toString(), QStringLiteral("valley"));
    const qint64 peak = qRound64(split[0].toObject().value("energy_kwh").toDouble() * 1000);
    const qint64 valley = qRound64(split[1].toObject().value("energy_kwh").toDouble() * 1000);
    QVERIFY(peak > valley && valley > 0);
    // Each period rounded to 0.01 once: 1.00 and 0.30 a kWh.
    QCOMPARE(qRound64(priced.value("cost").toDouble() * 100), (peak * 100 + 500) / 1000 + (valley * 30 + 500) / 1000);

    const QByteArray none = Day(m_today - 30).toUtf8();
    QCOMPARE(Json(HttpGet(m_port, base + "?from=" + none + "&to=" + none)).array().size(), 0);
}

void TestApi::readings()
{
    const QByteArray base = "/api/meters/" + Id(0).toUtf8() + "/readings";
    const HttpAnswer raw = HttpGet(m_port, base + "?from=" + Iso(m_seededAt - 3 * kHour) + "&to=" + Iso(m_seededAt - kHour));
    QCOMPARE(raw.status, 200);
    const QJsonArray rows = Json(raw).array();
    QCOMPARE(rows.size(), 2);
    const QJsonObject second = rows[1].toObject();
    QCOMPARE(second.value("kind").toString(), QStringLiteral("raw"));
    QCOMPARE(QDateTime::fromString(second.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             m_seededAt - 2 * kHour + 5000);
    QCOMPARE(second.value("voltage").toDouble(), 231.5);
    QCOMPARE(second.value("current").toDouble(), 2.5);
    QCOMPARE(second.value("power").toDouble(), 578.0);
    QCOMPARE(second.value("energy_kwh").toDouble(), 100.001);

    // Ten days back only the 10-minute rows are kept, and said so.
    const qint64 old = SlotStart(m_seededAt - 10 * kDayMsecs);
    const HttpAnswer folded = HttpGet(m_port, base + "?from=" + Iso(old - kHour) + "&to=" + Iso(old + kHour));
    QCOMPARE(folded.status, 200);
    const QJsonArray tenMinute = Json(folded).array();
    QCOMPARE(tenMinute.size(), 1);
    const QJsonObject slot = tenMinute[0].toObject();
    QCOMPARE(slot.value("kind").toString(), QStringLiteral("10m"));
    QCOMPARE(QDateTime::fromString(slot.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(), old);
    QCOMPARE(slot.value("voltage").toDouble(), 205.0);
    QCOMPARE(slot.value("voltage_min").toDouble(), 200.0);
    QCOMPARE(slot.value("voltage_max").toDouble(), 210.0);
    QCOMPARE(slot.value("energy_kwh").toDouble(), 90.01);

    // The second meter's live readings, stored by the service itself.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QJsonArray live = Json(HttpGet(m_port, "/api/meters/" + Id(1).toUtf8() + "/readings?from=" +
                                                     Iso(now - kHour) + "&to=" + Iso(now + kHour)))
                                .array();
    QVERIFY(!live.isEmpty());
    QCOMPARE(live.last().toObject().value("voltage").toDouble(), 222.5);
}

void TestApi::badRequests_data()
{
    QTest::addColumn<QByteArray>("target"); // {id}: the first meter's id
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("/api/nothing") << 404;
    QTest::newRow("root") << QByteArray("/") << 404;
    QTest::newRow("unknown meter") << QByteArray("/api/meters/nosuch") << 404;
    QTest::newRow("unknown part") << QByteArray("/api/meters/{id}/extra") << 404;
    QTest::newRow("days of unknown meter") << QByteArray("/api/meters/nosuch/days?from=2026-01-01&to=2026-01-02") << 404;
    QTest::newRow("quote in the id") << QByteArray("/api/meters/x'%20OR%20'1'='1/days?from=2026-01-01&to=2026-01-02")
                                     << 404;
    QTest::newRow("days without dates") << QByteArray("/api/meters/{id}/days") << 400;
    QTest::newRow("days, no such month") << QByteArray("/api/meters/{id}/days?from=2026-13-01&to=2026-12-31") << 400;
    QTest::newRow("days, short form") << QByteArray("/api/meters/{id}/days?from=2026-1-1&to=2026-01-02") << 400;
    QTest::newRow("days reversed") << QByteArray("/api/meters/{id}/days?from=2026-02-01&to=2026-01-01") << 400;
    QTest::newRow("days too long") << QByteArray("/api/meters/{id}/days?from=2020-01-01&to=2026-01-01") << 400;
    QTest::newRow("readings, garbage") << QByteArray("/api/meters/{id}/readings?from=yesterday&to=now") << 400;
    QTest::newRow("readings, one missing") << QByteArray("/api/meters/{id}/readings?from=2026-01-01T00:00:00Z") << 400;
    QTest::newRow("readings reversed")
        << QByteArray("/api/meters/{id}/readings?from=2026-01-02T00:00:00Z&to=2026-01-01T00:00:00Z") << 400;
    QTest::newRow("readings, 32 days")
        << QByteArray("/api/meters/{id}/readings?from=2026-01-01T00:00:00Z&to=2026-02-02T00:00:00Z") << 400;
    QTest::newRow("readings, no such hour")
        << QByteArray("/api/meters/{id}/readings?from=2026-01-01T25:00:00Z&to=2026-01-02T00:00:00Z") << 400;
}

void TestApi::badRequests()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    target.replace("{id}", Id(0).toUtf8());
    const HttpAnswer answer = HttpGet(m_port, target);
    QCOMPARE(answer.status, status);
    QVERIFY2(Json(answer).object().value("error").isString(), answer.body.constData());
    // A range of exactly 31 days is still served.
    if (QTest::currentDataTag() == QLatin1String("readings, 32 days"))
        QCOMPARE(HttpGet(m_port, "/api/meters/" + Id(0).toUtf8() +
                                     "/readings?from=2026-01-01T00:00:00Z&to=2026-02-01T00:00:00Z")
                     .status,
                 200);
}

void TestApi::tokenRequired()
{
    ServiceRun service;
    QVERIFY(service.WriteConfig({{m_meters[0]->TcpPort(), QStringLiteral("M1"), 2}},
                                "[Api]\nenabled=1\nport=0\ntoken=s3cret-Token.42\n"));
    QVERIFY(service.Start());
    QVERIFY(service.WaitForLog("api: serving"));
    const int port = service.ApiPort();
    for (const QByteArray &token : {QByteArray(), QByteArray("s3cret-Token.4"), QByteArray("s3cret-Token.42x"),
                                    QByteArray("S3CRET-TOKEN.42")}) {
        const HttpAnswer refused = HttpGet(port, "/api/health", token);
        QCOMPARE(refused.status, 401);
        QVERIFY(Json(refused).object().value("error").isString());
        QCOMPARE(HttpGet(port, "/metrics", token).status, 401);
    }
    QCOMPARE(HttpGet(port, "/api/health", "s3cret-Token.42").status, 200);
    QCOMPARE(HttpGet(port, "/api/nothing", "s3cret-Token.42").status, 404);
    int exitCode = -2;
    QVERIFY(service.Terminate(10000, exitCode));
    QVERIFY2(!service.LogText().contains("s3cret"), "the token is in the log");
}

void TestApi::otherThanLoopback_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::newRow("without a token: refused") << QByteArray();
    QTest::newRow("with a token: served") << QByteArray("t0ken");
}

void TestApi::otherThanLoopback()
{
    QFETCH(QByteArray, token);
    ServiceRun service;
    QVERIFY(service.WriteConfig({{m_meters[1]->TcpPort(), QStringLiteral("M2"), 2}},
                                "[Api]\nenabled=1\nbind=0.0.0.0\nport=0\ntoken=" + token + '\n'));
    QVERIFY(service.Start());
    QVERIFY2(service.WaitForLog("service: 1 of 1 saved meters open"), service.LogText().constData());
    if (token.isEmpty()) {
        QVERIFY(service.WaitForLog("api: not started: 0.0.0.0 is not a loopback address and no token is set"));
        QVERIFY(!service.LogText().contains("api: serving"));
        // The recording goes on without the API.
        QCOMPARE(service.Process().state(), QProcess::Running);
    } else {
        QVERIFY(service.WaitForLog("api: serving http://0.0.0.0:"));
        QCOMPARE(HttpGet(service.ApiPort(), "/api/health", token).status, 200);
        QCOMPARE(HttpGet(service.ApiPort(), "/api/health").status, 401);
    }
    int exitCode = -2;
    QVERIFY(service.Terminate(10000, exitCode));
    QCOMPARE(exitCode, 0);
}

QTEST_GUILESS_MAIN(TestApi)
#include "test_api.moc"
