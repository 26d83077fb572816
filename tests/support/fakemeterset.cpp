#include "support/fakemeterset.h"

#include <QFile>

#include <spdlog/spdlog.h>

#include <algorithm>

FakeMeterSet::FakeMeterSet(int count)
{
    for (int i = 0; i < count; ++i) {
        auto meter = std::make_unique<FakeMeter>();
        m_valid = m_valid && meter->OpenPty();
        m_meters.push_back(std::move(meter));
    }
    std::sort(m_meters.begin(), m_meters.end(),
              [](const std::unique_ptr<FakeMeter> &a, const std::unique_ptr<FakeMeter> &b) {
                  return a->PortPath() < b->PortPath();
              });
}

QStringList FakeMeterSet::Paths() const
{
    QStringList paths;
    for (const auto &meter : m_meters)
        paths.append(meter->PortPath());
    return paths;
}

QString FlushedLogText(const QString &dataDir)
{
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger> &logger) { logger->flush(); });
    QFile file(dataDir + QStringLiteral("/logs/rotating.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
