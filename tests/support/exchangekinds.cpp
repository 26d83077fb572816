#include "support/exchangekinds.h"

#include "protocol/request.h"
#include "serial/serialportmgr.h"

#include "fakemeter.h"

bool ExchangeEachKind(FakeMeter &meter, int exceptionCode)
{
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    bool asExpected = mgr->ExchangeNow(QueryVoltageRequest()).Answered();
    meter.SetCorruptCrc(true);
    asExpected = mgr->ExchangeNow(QueryVoltageRequest()).status == ExchangeStatus::Corrupt && asExpected;
    meter.SetCorruptCrc(false);
    meter.SetFaultHook([exceptionCode](const ModbusRequest &) {
        FakeMeterReplyFault fault;
        fault.exceptionCode = static_cast<std::uint8_t>(exceptionCode);
        return fault;
    });
    asExpected = mgr->ExchangeNow(QueryVoltageRequest()).status == ExchangeStatus::Exception && asExpected;
    meter.SetFaultHook(nullptr);
    meter.SetSilent(true);
    asExpected = mgr->ExchangeNow(QueryVoltageRequest()).status == ExchangeStatus::NoReply && asExpected;
    meter.SetSilent(false);
    return asExpected;
}
