#include "support/meterfixture.h"

#include "base/configmgr.h"
#include "base/datadir.h"
#include "base/logger.h"
#include "data/dayenergy.h"
#include "data/energydbmgr.h"
#include "data/realtimedatamgr.h"
#include "protocol/responsedecoder.h"
#include "serial/serialportmgr.h"

bool MeterFixture::Start(int meters)
{
    if (!m_dataDir.IsValid() || !InitLogger(DataDir()))
        return false;
    ConfigMgr::GetInstance()->Load(DataDir());
    const int opened = EnergyDbMgr::GetInstance()->Open(DatabasePath().toUtf8());
    if (opened != 0 && opened != -1)
        return false;
    SerialPortMgr::GetInstance()->SetPollingEnabled(false);
    m_meterCount = meters;
    m_meters = std::make_unique<FakeMeterSet>(meters);
    return m_meters->IsValid();
}

void MeterFixture::Reset()
{
    SerialPortMgr *ports = SerialPortMgr::GetInstance();
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    QStringList names = m_extraNames;
    if (m_meters)
        names += m_meters->Paths();
    for (const QString &name : ports->GetMeterAliases().keys())
        names << name;
    for (const QString &name : qAsConst(names)) {
        ports->ClosePort(name);
        store->RemoveMeterSeries(name);
        store->RemoveMeterStatus(name);
        store->SetAlarmFlags(name, AlarmFlags());
        EnergyDbMgr::GetInstance()->DeleteDayRecords(name);
        EnergyDbMgr::GetInstance()->DeleteReadings(name);
    }
    ports->SetCurrentPort(QString());
    ForgetAllDayEnergyStates();
    SetResponseClock(nullptr);
    m_extraNames.clear();
    m_meters = std::make_unique<FakeMeterSet>(m_meterCount);
}

QString MeterFixture::DataDir() const
{
    return GetDataDir();
}

QString MeterFixture::DatabasePath() const
{
    return DataDir() + QStringLiteral("/meter.db");
}

FakeMeterSet &MeterFixture::MakeMeters(int count)
{
    if (m_meters)
        m_extraNames += m_meters->Paths();
    m_meters = std::make_unique<FakeMeterSet>(count);
    return *m_meters;
}

bool MeterFixture::OpenAll(int baudRate)
{
    for (int i = 0; i < m_meters->Count(); ++i) {
        if (!SerialPortMgr::GetInstance()->OpenPort(Path(i), QStringLiteral("M%1").arg(i + 1), baudRate))
            return false;
    }
    return true;
}
