#pragma once

#include "support/fakemeterset.h"
#include "support/testdatadir.h"

#include <QString>
#include <QStringList>

#include <memory>

// What a test of serial/ and above runs on: a private data folder, the
// logger, cfg.conf and meter.db in it, the polling timer off, and fake meters
// on pseudo-terminals. Reset() after each test function puts the process-wide
// state back: every port closed and no current port, the store without their
// curves, status, alarms and stored readings, the day-energy states forgotten, the replies'
// clock the system's, the fake meters replaced by fresh ones.
class MeterFixture {
public:
    // Call once, from initTestCase; meters is the number of fake meters.
    bool Start(int meters = 0);
    // Call from cleanup.
    void Reset();

    [[nodiscard]] QString DataDir() const;
    [[nodiscard]] QString DatabasePath() const;
    [[nodiscard]] FakeMeterSet &Meters() { return *m_meters; }
    [[nodiscard]] FakeMeter &Meter(int index) { return m_meters->Meter(index); }
    [[nodiscard]] QString Path(int index) const { return m_meters->Path(index); }
    // Fresh fake meters for this test function, replacing the others.
    FakeMeterSet &MakeMeters(int count);
    // Opens every fake meter through the port manager, aliases "M1", "M2"...
    bool OpenAll(int baudRate = 9600);
    // A name the test used for a meter of its own, reset with the others.
    void Forget(const QString &meterName) { m_extraNames << meterName; }

private:
    TestDataDir m_dataDir;
    std::unique_ptr<FakeMeterSet> m_meters;
    int m_meterCount = 0;
    QStringList m_extraNames;
};
