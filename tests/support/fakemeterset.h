#pragma once

#include "fakemeter.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Fake meters, each serving its own pseudo-terminal, listed in the order of
// their paths: the order in which the serial port registry keeps them.
class FakeMeterSet {
public:
    explicit FakeMeterSet(int count);

    [[nodiscard]] bool IsValid() const { return m_valid; }
    [[nodiscard]] int Count() const { return static_cast<int>(m_meters.size()); }
    [[nodiscard]] FakeMeter &Meter(int index) { return *m_meters.at(static_cast<std::size_t>(index)); }
    [[nodiscard]] QString Path(int index) const { return m_meters.at(static_cast<std::size_t>(index))->PortPath(); }
    [[nodiscard]] QStringList Paths() const;

private:
    std::vector<std::unique_ptr<FakeMeter>> m_meters;
    bool m_valid = true;
};

// Flushes every spdlog logger and gives the text of <dataDir>/logs/rotating.txt.
QString FlushedLogText(const QString &dataDir);
