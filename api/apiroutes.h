#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class LatestReadings;

struct ApiRequest {
    QString method;
    QString path;
    QMap<QString, QString> query; // decoded, the first value of each name
    qint64 nowMsecs = 0;
};

struct ApiReply {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
};

// The JSON error body every refusal carries: {"error": text}.
ApiReply ErrorReply(int status, const QString &text);

// Answers one request from the open meters (SerialPortMgr), their last
// readings and meter.db. Any thread; client text reaches SQL only as bound
// values (meter names are looked up among the known meters first).
//   GET /api/health, /api/meters, /api/meters/{id}, /api/meters/{id}/days,
//   /api/meters/{id}/readings, /metrics
ApiReply RouteApiRequest(const ApiRequest &request, const LatestReadings &latest);

// True for the addresses only this machine reaches: 127.0.0.0/8, ::1, "localhost".
bool IsLoopbackBind(const QString &bind);

// Compares in time independent of where the texts differ.
bool SameSecret(const QByteArray &a, const QByteArray &b);

// The most one readings request may span.
constexpr qint64 kMaxReadingsSpanMsecs = 31LL * 24 * 3600 * 1000;
// The most days one days request may list.
constexpr int kMaxDaysSpan = 366;
