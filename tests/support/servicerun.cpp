#include "support/servicerun.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

// A value as QSettings' ini format reads it back whole, quotes included.
QByteArray QuotedValue(const QString &value)
{
    QByteArray quoted = value.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

} // namespace

ServiceRun::ServiceRun(const QString &folder) : m_folder(folder.isEmpty() ? m_own.path() : folder)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServiceRun::~ServiceRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString ServiceRun::DataDir() const
{
    return m_folder + QStringLiteral("/xdg/meter");
}

bool ServiceRun::WriteConfig(const QList<NetMeter> &meters, const QByteArray &extraGroups)
{
    if (!QDir().mkpath(DataDir()))
        return false;
    QByteArray text = "[Common]\nnetCount=" + QByteArray::number(meters.size()) + "\nopenAtStart=0\n\n[NET]\n";
    for (int i = 0; i < meters.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        text += "HOST_" + n + "=127.0.0.1\nTCPPORT_" + n + '=' + QByteArray::number(meters[i].port) + "\nFRAMING_" +
                n + "=rtu\nADDR_" + n + '=' + QByteArray::number(meters[i].address) + "\nALIAS_" + n + '=' +
                QuotedValue(meters[i].alias) + '\n';
    }
    text += '\n' + extraGroups;
    QFile file(DataDir() + QStringLiteral("/cfg.conf"));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool ServiceRun::Start(const QStringList &arguments, bool display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_folder + QStringLiteral("/xdg"));
    env.insert(QStringLiteral("HOME"), m_folder);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/meter-test-bus"));
    m_process.setProcessEnvironment(env);
    m_logOffset = QFileInfo(DataDir() + QStringLiteral("/logs/rotating.txt")).size();
    m_process.start(QStringLiteral(METER_ASSISTANT_PATH), arguments);
    return m_process.waitForStarted(20000);
}

QByteArray ServiceRun::LogText() const
{
    QFile file(DataDir() + QStringLiteral("/logs/rotating.txt"));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::min(m_logOffset, file.size())))
        return QByteArray();
    return file.readAll();
}

bool ServiceRun::WaitForLog(const QByteArray &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!LogText().contains(text)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

int ServiceRun::ApiPort() const
{
    static const QRegularExpression serving(QStringLiteral("api: serving http://[^:]+:(\\d+)/"));
    const QRegularExpressionMatch match = serving.match(QString::fromUtf8(LogText()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool ServiceRun::Terminate(int timeoutMs, int &exitCode)
{
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs))
        return false;
    exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    return true;
}

void ServiceRun::Kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool ServiceRun::WaitForEnd(int timeoutMs)
{
    return m_process.waitForFinished(timeoutMs);
}

QByteArray ServiceRun::Output()
{
    return m_process.readAll();
}

QString ServiceRun::MeterId(quint16 port)
{
    return QStringLiteral("127_0_0_1_%1").arg(port);
}

HttpAnswer HttpGet(int port, const QByteArray &target, const QByteArray &token)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    httplib::Headers headers;
    if (!token.isEmpty())
        headers.emplace("Authorization", "Bearer " + token.toStdString());
    HttpAnswer answer;
    const httplib::Result result = client.Get(target.toStdString().c_str(), headers);
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = QByteArray::fromStdString(result->body);
    answer.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
    return answer;
}
