#include "api/apiroutes.h"

#include "api/latestreadings.h"
#include "api/metricstext.h"
#include "base/version.h"
#include "data/periodenergy.h"
#include "data/daynumber.h"
#include "data/energydbmgr.h"
#include "data/readinghistory.h"
#include "data/realtimedatamgr.h"
#include "mqtt/payloads.h"
#include "mqtt/topics.h"
#include "serial/serialportmgr.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

const QDate kDayZero(1970, 1, 1);

ApiReply JsonReply(const QJsonDocument &document)
{
    ApiReply reply;
    reply.body = document.toJson(QJsonDocument::Compact);
    return reply;
}

template <typename T>
QJsonValue ValueOr(const std::optional<T> &value, double divisor = 1.0)
{
    if (!value)
        return QJsonValue(QJsonValue::Null);
    return static_cast<double>(*value) / divisor;
}

QJsonValue AlarmsJson(const std::optional<AlarmFlags> &flags)
{
    if (!flags)
        return QJsonValue(QJsonValue::Null);
    QJsonObject alarms;
    for (const auto &alarm : AlarmStates(*flags))
        alarms.insert(alarm.first, alarm.second);
    return alarms;
}

QJsonObject MeterJson(const SerialPortMgr::Meter &meter, const LatestReadings &latest)
{
    MeterStatus status;
    const bool polled = RealtimeDataMgr::GetInstance()->GetMeterStatus(meter.name, status);
    const std::optional<MeterReading> reading = latest.Get(meter.name);
    const MeterReading last = reading.value_or(MeterReading());
    QJsonObject object;
    object.insert(QStringLiteral("id"), MeterTopicId(meter.name));
    object.insert(QStringLiteral("name"), meter.name);
    object.insert(QStringLiteral("alias"), meter.alias);
    // Online as the values shown are: the status may be a reading ahead.
    object.insert(QStringLiteral("online"), reading && reading->online);
    object.insert(QStringLiteral("last_reading"), polled && status.lastReplyMsecs != 0
                                                      ? QJsonValue(IsoTimeWithOffset(status.lastReplyMsecs))
                                                      : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("voltage"), ValueOr(last.voltage));
    object.insert(QStringLiteral("current"), ValueOr(last.current));
    object.insert(QStringLiteral("power"), ValueOr(last.power));
    object.insert(QStringLiteral("energy_kwh"), ValueOr(last.energyCount, 1000.0));
    object.insert(QStringLiteral("day_energy_kwh"), ValueOr(last.dayEnergy, 1000.0));
    object.insert(QStringLiteral("alarms"), AlarmsJson(last.alarms));
    return object;
}

// The open meter with the id, if any.
bool FindOpenMeter(const QString &id, SerialPortMgr::Meter &found)
{
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters()) {
        if (MeterTopicId(meter.name) == id) {
            found = meter;
            return true;
        }
    }
    return false;
}

// The meter name behind an id for the history: an open meter, else one with
// stored readings. The client's text itself never reaches a query.
bool FindHistoryMeter(const QString &id, QString &name)
{
    SerialPortMgr::Meter meter;
    if (FindOpenMeter(id, meter)) {
        name = meter.name;
        return true;
    }
    QStringList stored;
    if (!EnergyDbMgr::GetInstance()->GetStoredMeters(stored))
        return false;
    for (const QString &candidate : qAsConst(stored)) {
        if (MeterTopicId(candidate) == id) {
            name = candidate;
            return true;
        }
    }
    return false;
}

bool ParseDay(const QString &text, QDate &date)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!shape.match(text).hasMatch())
        return false;
    date = QDate::fromString(text, Qt::ISODate);
    return date.isValid();
}

// ISO 8601 with an offset or "Z", or without one as local time; a date alone
// is its local midnight.
bool ParseMoment(const QString &text, qint64 &msecs)
{
    QDate date;
    if (ParseDay(text, date)) {
        msecs = LocalDayStart(date);
        return true;
    }
    if (!text.contains(QLatin1Char('T')))
        return false;
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return false;
    msecs = moment.toMSecsSinceEpoch();
    return true;
}

ApiReply Days(const QString &name, const ApiRequest &request)
{
    QDate from;
    QDate to;
    if (!ParseDay(request.query.value(QStringLiteral("from")), from) ||
        !ParseDay(request.query.value(QStringLiteral("to")), to))
        return ErrorReply(400, QStringLiteral("from and to must be dates, YYYY-MM-DD"));
    if (to < from)
        return ErrorReply(400, QStringLiteral("to is before from"));
    if (from.daysTo(to) >= kMaxDaysSpan)
        return ErrorReply(400, QStringLiteral("at most %1 days per request").arg(kMaxDaysSpan));
    QList<QPair<int, int>> records; // (energy, day)
    if (!EnergyDbMgr::GetInstance()->GetDayRecords(name, records))
        return ErrorReply(500, QStringLiteral("meter.db cannot be read"));
    const qint64 first = kDayZero.daysTo(from);
    const qint64 last = kDayZero.daysTo(to);
    std::sort(records.begin(), records.end(), [](const QPair<int, int> &a, const QPair<int, int> &b) {
        return a.second < b.second;
    });
    // Each day's cost by the meter's plan (the single price without one), and
    // with a plan its energy per period.
    QList<DayPeriods> priced;
    if (!ReadDayPeriods(name, static_cast<int>(first), static_cast<int>(last), priced))
        return ErrorReply(500, QStringLiteral("meter.db cannot be read"));
    QHash<int, DayPeriods> byDay;
    for (const DayPeriods &day : qAsConst(priced))
        byDay.insert(day.day, day);
    const bool withPeriods = HasTariffPlan(name);
    const std::shared_ptr<const TariffPlan> plan = TariffPlanOf(name);
    QJsonArray days;
    for (const auto &record : qAsConst(records)) {
        if (record.second < first || record.second > last)
            continue;
        QJsonObject day;
        day.insert(QStringLiteral("day"), kDayZero.addDays(record.second).toString(Qt::ISODate));
        day.insert(QStringLiteral("energy_kwh"), record.first / 1000.0);
        const DayPeriods periods = byDay.value(record.second);
        if (withPeriods) {
            QJsonArray split;
            for (int p = 0; p < plan->periods.size(); ++p) {
                QJsonObject period;
                period.insert(QStringLiteral("name"), plan->periods.at(p).name);
                period.insert(QStringLiteral("energy_kwh"), periods.periods.value(p) / 1000.0);
                split.append(period);
            }
            day.insert(QStringLiteral("periods"), split);
        }
        day.insert(QStringLiteral("cost"), periods.costCents / 100.0);
        days.append(day);
    }
    return JsonReply(QJsonDocument(days));
}

void PutStats(QJsonObject &row, const QString &key, const SlotStats &stats)
{
    if (stats.count == 0) {
        row.insert(key, QJsonValue(QJsonValue::Null));
        return;
    }
    row.insert(key, stats.mean);
    row.insert(key + QStringLiteral("_min"), stats.min);
    row.insert(key + QStringLiteral("_max"), stats.max);
}

ApiReply Readings(const QString &name, const ApiRequest &request)
{
    qint64 start = 0;
    qint64 end = 0;
    if (!ParseMoment(request.query.value(QStringLiteral("from")), start) ||
        !ParseMoment(request.query.value(QStringLiteral("to")), end))
        return ErrorReply(400, QStringLiteral("from and to must be ISO 8601 times, e.g. 2026-03-01T00:00:00+08:00"));
    if (end < start)
        return ErrorReply(400, QStringLiteral("to is before from"));
    if (end - start > kMaxReadingsSpanMsecs)
        return ErrorReply(400, QStringLiteral("at most 31 days per request"));
    HistoryRange range;
    if (!ReadHistory(name, start, end, request.nowMsecs, range))
        return ErrorReply(500, QStringLiteral("meter.db cannot be read"));
    QJsonArray rows;
    if (!range.folded) {
        for (const ReadingRow &reading : qAsConst(range.raw)) {
            QJsonObject row;
            row.insert(QStringLiteral("time"), IsoTimeWithOffset(reading.msecs));
            row.insert(QStringLiteral("kind"), QStringLiteral("raw"));
            row.insert(QStringLiteral("voltage"), ValueOr(reading.voltage));
            row.insert(QStringLiteral("current"), ValueOr(reading.current));
            row.insert(QStringLiteral("power"), ValueOr(reading.power));
            row.insert(QStringLiteral("energy_kwh"), ValueOr(reading.energy, 1000.0));
            rows.append(row);
        }
    } else {
        for (const TenMinuteRow &slot : qAsConst(range.tenMinute)) {
            QJsonObject row;
            row.insert(QStringLiteral("time"), IsoTimeWithOffset(slot.msecs));
            row.insert(QStringLiteral("kind"), QStringLiteral("10m"));
            PutStats(row, QStringLiteral("voltage"), slot.voltage);
            PutStats(row, QStringLiteral("current"), slot.current);
            PutStats(row, QStringLiteral("power"), slot.power);
            row.insert(QStringLiteral("energy_kwh"), ValueOr(slot.energy, 1000.0));
            rows.append(row);
        }
    }
    return JsonReply(QJsonDocument(rows));
}

ApiReply Meters(const LatestReadings &latest)
{
    QJsonArray meters;
    for (const SerialPortMgr::Meter &meter : SerialPortMgr::GetInstance()->GetMeters())
        meters.append(MeterJson(meter, latest));
    return JsonReply(QJsonDocument(meters));
}

ApiReply Health()
{
    QJsonObject health;
    health.insert(QStringLiteral("status"), QStringLiteral("ok"));
    health.insert(QStringLiteral("version"), QLatin1String(kMeterVersion));
    health.insert(QStringLiteral("meters"), SerialPortMgr::GetInstance()->GetMeters().size());
    return JsonReply(QJsonDocument(health));
}

ApiReply Metrics(const LatestReadings &latest)
{
    ApiReply reply;
    reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
    reply.body = MetricsText(latest);
    return reply;
}

} // namespace

ApiReply ErrorReply(int status, const QString &text)
{
    QJsonObject error;
    error.insert(QStringLiteral("error"), text);
    ApiReply reply = JsonReply(QJsonDocument(error));
    reply.status = status;
    return reply;
}

ApiReply RouteApiRequest(const ApiRequest &request, const LatestReadings &latest)
{
    if (request.method != QLatin1String("GET") && request.method != QLatin1String("HEAD"))
        return ErrorReply(405, QStringLiteral("only GET is served"));
    const QString &path = request.path;
    if (path == QLatin1String("/api/health"))
        return Health();
    if (path == QLatin1String("/api/meters"))
        return Meters(latest);
    if (path == QLatin1String("/metrics"))
        return Metrics(latest);
    static const QRegularExpression meterPath(QStringLiteral("^/api/meters/([^/]+)(/days|/readings)?$"));
    const QRegularExpressionMatch match = meterPath.match(path);
    if (!match.hasMatch())
        return ErrorReply(404, QStringLiteral("no such path"));
    const QString id = match.captured(1);
    const QString part = match.captured(2);
    if (part.isEmpty()) {
        SerialPortMgr::Meter meter;
        if (!FindOpenMeter(id, meter))
            return ErrorReply(404, QStringLiteral("no open meter with id %1").arg(id));
        return JsonReply(QJsonDocument(MeterJson(meter, latest)));
    }
    QString name;
    if (!FindHistoryMeter(id, name))
        return ErrorReply(404, QStringLiteral("no meter with id %1").arg(id));
    return part == QLatin1String("/days") ? Days(name, request) : Readings(name, request);
}

bool IsLoopbackBind(const QString &bind)
{
    if (bind.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(bind);
    return !address.isNull() && address.isLoopback();
}

bool SameSecret(const QByteArray &a, const QByteArray &b)
{
    // Every byte of the longer is looked at, whatever the first difference.
    const int size = std::max(a.size(), b.size());
    unsigned difference = static_cast<unsigned>(a.size() ^ b.size());
    for (int i = 0; i < size; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}
