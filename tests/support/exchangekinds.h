#pragma once

class FakeMeter;

// Four voltage reads on the current port, each ending its own way: answered,
// a CRC error, the meter's exception (exceptionCode), no reply. The meter
// answers faultlessly again afterwards. False when one ended otherwise. The
// line sends its sync read after the CRC error: five requests in all.
bool ExchangeEachKind(FakeMeter &meter, int exceptionCode);
