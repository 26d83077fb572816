#include "fakemeter.h"

#include "protocol/replyframe.h"

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kReadInput = 0x04;

std::uint16_t Word(const QByteArray &bytes, int at)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes.at(at)) << 8) |
                                      static_cast<std::uint8_t>(bytes.at(at + 1)));
}

} // namespace

FakeMeter::FakeMeter()
    : m_line([this](const ModbusRequest &request) { return Answer(request); }),
      m_tcp([this](const ModbusRequest &request) { return Answer(request); })
{
}

FakeMeter::~FakeMeter()
{
    m_tcp.Stop();
    m_line.Close();
}

void FakeMeter::SetAddress(std::uint8_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = address;
}

std::uint8_t FakeMeter::Address() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_address;
}

bool FakeMeter::OpenPty()
{
    return m_line.OpenPty();
}

bool FakeMeter::OpenDevice(const QString &path, int baudRate)
{
    return m_line.OpenDevice(path, baudRate);
}

void FakeMeter::Close()
{
    m_line.Close();
}

bool FakeMeter::ListenTcp(quint16 port, FakeMeterFraming framing)
{
    return m_tcp.Listen(port, framing);
}

QList<QByteArray> FakeMeter::HandleBytes(const QByteArray &bytes)
{
    std::vector<ModbusRequest> requests;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input.append(bytes);
        requests = TakeRtuRequests(m_input);
    }
    QList<QByteArray> replies;
    for (const ModbusRequest &request : requests) {
        for (const FakeMeterDueReply &reply : Answer(request))
            replies.append(reply.frame);
    }
    return replies;
}

std::vector<FakeMeterDueReply> FakeMeter::Answer(const ModbusRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.address != m_address)
        return {};
    if (m_requiredBaud != 0 && request.lineBaud != 0 && request.lineBaud != m_requiredBaud)
        return {};
    // The program's own meter (the one with thresholds) never answered a read
    // function it lacks; the other models refuse it with exception 01.
    const bool read = request.function == kReadHolding || request.function == kReadInput;
    if (read && request.function != m_registers.Profile().function && m_registers.Profile().hasThresholds)
        return {};
    ++m_requests;
    ++m_requestsByRegister[request.firstRegister];
    const FakeMeterReplyFault fault = m_faults.For(request);
    ModbusRequest answered = request;
    if (fault.dataFromRegister >= 0)
        answered.firstRegister = static_cast<std::uint16_t>(fault.dataFromRegister);
    // Answered even when silent: a write the meter took stays taken.
    const QByteArray pdu = m_registers.Respond(answered, fault.exceptionCode, m_faults.StandardWriteEcho());
    if (fault.silent)
        return {};
    const int count = request.registerCount;
    if (m_recordReads && !fault.exceptionCode && read && (count == 1 || count == 2) &&
        pdu.size() >= 2 + 2 * count && pdu.at(0) == static_cast<char>(request.function)) {
        const std::uint32_t value =
            count == 1 ? Word(pdu, 2) : (static_cast<std::uint32_t>(Word(pdu, 4)) << 16) | Word(pdu, 2);
        m_reported[request.firstRegister].push_back(value);
    }
    FakeMeterDueReply reply;
    reply.frame.append(static_cast<char>(fault.foreignAddress ? fault.foreignAddress : request.address));
    reply.frame.append(pdu);
    reply.frame = WithRtuCrc(std::move(reply.frame));
    FakeMeterFaults::DamageCrc(fault, reply.frame);
    reply.delayMs = fault.delayMs;
    reply.pieces = fault.pieces;
    reply.pieceGapMs = fault.pieceGapMs;
    reply.sent = &m_repliesSent;
    return {reply};
}

void FakeMeter::SetProfile(const MeterProfile &profile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetProfile(profile);
}

MeterProfile FakeMeter::Profile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.Profile();
}

void FakeMeter::SetBlockReads(bool allowed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetBlockReads(allowed);
}

void FakeMeter::SetRequiredBaudRate(int baud)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requiredBaud = baud;
}

void FakeMeter::SetVoltage(double volts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetVoltage(volts);
}

void FakeMeter::SetCurrent(double amperes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetCurrent(amperes);
}

void FakeMeter::SetPower(double watts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetPower(watts);
}

void FakeMeter::SetEnergy(std::int32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetEnergy(count);
}

void FakeMeter::SetWorkTime(std::uint16_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetWorkTime(count);
}

void FakeMeter::SetTemperature(int degrees)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetTemperature(degrees);
}

void FakeMeter::SetPowerFactor(double factor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetPowerFactor(factor);
}

void FakeMeter::SetFrequency(double hertz)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetFrequency(hertz);
}

void FakeMeter::SetTimeScale(double scale)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetTimeScale(scale);
}

void FakeMeter::SetThresholds(const FakeMeterThresholds &thresholds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.SetThresholds(thresholds);
}

std::int32_t FakeMeter::Energy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.Energy();
}

std::uint16_t FakeMeter::WorkTime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.WorkTime();
}

FakeMeterThresholds FakeMeter::Thresholds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.Thresholds();
}

std::uint8_t FakeMeter::AlarmBits()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.AlarmBits();
}

void FakeMeter::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetReplyDelay(ms);
}

void FakeMeter::SetReplyPieces(int pieces, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetReplyPieces(pieces, gapMs);
}

void FakeMeter::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetSilent(silent);
}

void FakeMeter::SetSilentRegister(std::uint16_t firstRegister, bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetSilentRegister(firstRegister, silent);
}

void FakeMeter::SetCorruptCrc(bool corrupt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetCorruptCrc(corrupt);
}

void FakeMeter::SetStandardWriteEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetStandardWriteEcho(echo);
}

void FakeMeter::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.ClearSettings();
}

void FakeMeter::SetFlood(const FakeFloodSettings &flood)
{
    m_line.Flood().Set(flood);
    m_tcp.Flood().Set(flood);
}

void FakeMeter::SetFaultHook(FakeMeterFaultHook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.SetHook(std::move(hook));
}

void FakeMeter::SetRecordReads(bool record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordReads = record;
}

std::vector<std::uint32_t> FakeMeter::ValuesReported(std::uint16_t firstRegister) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_reported.find(firstRegister);
    return it == m_reported.end() ? std::vector<std::uint32_t>() : it->second;
}

int FakeMeter::RequestsReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int FakeMeter::RequestsFor(std::uint16_t firstRegister) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_requestsByRegister.find(firstRegister);
    return it == m_requestsByRegister.end() ? 0 : it->second;
}
