#include "fakemeter.h"

#include "protocol/modbusframe.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kThresholdFirst = 0x0032;
constexpr int kThresholdCount = 10;
constexpr std::uint16_t kClearEnergyRegister = 0x0154;
constexpr std::uint16_t kClearWorkTimeRegister = 0x0158;

void AppendCrc(QByteArray &frame)
{
    const std::uint16_t crc =
        ModbusCrc16(reinterpret_cast<const std::uint8_t *>(frame.constData()), static_cast<std::size_t>(frame.size()));
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
}

void AppendWord(QByteArray &frame, std::uint16_t word)
{
    frame.append(static_cast<char>(word >> 8));
    frame.append(static_cast<char>(word & 0xFF));
}

std::uint16_t Low(std::uint32_t v)
{
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

std::uint16_t High(std::uint32_t v)
{
    return static_cast<std::uint16_t>(v >> 16);
}

std::uint32_t Combine(std::uint16_t low, std::uint16_t high)
{
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

std::int32_t Scaled(double value, double factor)
{
    return static_cast<std::int32_t>(std::lround(value * factor));
}

const struct {
    int rate;
    speed_t speed;
} kBaudRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

speed_t BaudConstant(int baudRate)
{
    for (const auto &b : kBaudRates) {
        if (b.rate == baudRate)
            return b.speed;
    }
    return B0;
}

} // namespace

FakeMeter::FakeMeter() : m_lastAdvance(std::chrono::steady_clock::now())
{
    SetThresholds(FakeMeterThresholds());
}

FakeMeter::~FakeMeter()
{
    Close();
}

bool FakeMeter::OpenPty()
{
    if (m_fd >= 0)
        return false;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // Holding the slave open keeps the master from seeing a hang-up each time
    // the client closes its side.
    return StartServing(master, slave, QString::fromLocal8Bit(name));
}

bool FakeMeter::OpenDevice(const QString &path, int baudRate)
{
    if (m_fd >= 0)
        return false;
    const speed_t speed = BaudConstant(baudRate);
    if (speed == B0)
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return false;
    }
    return StartServing(fd, -1, path);
}

bool FakeMeter::StartServing(int fd, int slaveFd, const QString &path)
{
    if (pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        if (slaveFd >= 0)
            ::close(slaveFd);
        return false;
    }
    m_fd = fd;
    m_slaveFd = slaveFd;
    m_path = path;
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

int FakeMeter::LineBaudRate() const
{
    termios tio{};
    // On a pty master this reads the slave's settings.
    if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0)
        return 0;
    const speed_t speed = cfgetispeed(&tio);
    for (const auto &b : kBaudRates) {
        if (b.speed == speed)
            return b.rate;
    }
    return 0;
}

void FakeMeter::Close()
{
    if (m_fd < 0)
        return;
    m_stop = true;
    const char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakePipe[1], &wake, 1);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_fd = m_slaveFd = -1;
    m_wakePipe[0] = m_wakePipe[1] = -1;
}

void FakeMeter::Serve()
{
    char buffer[512];
    while (!m_stop) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stop || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return; // the line is gone
        }
        const QList<DueReply> replies = TakeReplies(QByteArray(buffer, static_cast<int>(got)));
        for (const DueReply &reply : replies)
            SendReply(reply.bytes, reply.fault);
    }
}

void FakeMeter::SendReply(const QByteArray &reply, const FakeMeterReplyFault &fault)
{
    if (!Pause(fault.delayMs))
        return;
    const int pieces = std::clamp(fault.pieces, 1, reply.size());
    const int base = reply.size() / pieces;
    const int extra = reply.size() % pieces;
    int offset = 0;
    for (int i = 0; i < pieces; ++i) {
        if (i > 0 && !Pause(fault.pieceGapMs))
            return;
        const int length = base + (i < extra ? 1 : 0);
        if (!WriteAll(reply.constData() + offset, length))
            return;
        offset += length;
    }
    ++m_repliesSent;
}

bool FakeMeter::WriteAll(const char *data, int length)
{
    while (length > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<std::size_t>(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool FakeMeter::Pause(int ms)
{
    if (ms <= 0)
        return !m_stop;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        // Rounded up: a reply must never come before its delay.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        pollfd wake{m_wakePipe[0], POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left)) > 0)
            return false;
    }
    return false;
}

QList<QByteArray> FakeMeter::HandleBytes(const QByteArray &bytes)
{
    QList<QByteArray> replies;
    for (const DueReply &reply : TakeReplies(bytes))
        replies.append(reply.bytes);
    return replies;
}

FakeMeterReplyFault FakeMeter::FixedFault(std::uint16_t firstRegister) const
{
    FakeMeterReplyFault fault;
    fault.delayMs = m_faults.replyDelayMs;
    fault.pieces = m_faults.pieces;
    fault.pieceGapMs = m_faults.pieceGapMs;
    fault.silent = m_faults.silent || m_faults.silentRegisters.count(firstRegister) > 0;
    fault.corruptCrc = m_faults.corruptCrc;
    return fault;
}

QList<FakeMeter::DueReply> FakeMeter::TakeReplies(const QByteArray &bytes)
{
    QList<DueReply> replies;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.append(bytes);
    int offset = 0;
    while (offset < m_input.size()) {
        ModbusRequest request;
        const ParseOutcome outcome =
            ParseModbusRequest(reinterpret_cast<const std::uint8_t *>(m_input.constData()) + offset,
                               static_cast<std::size_t>(m_input.size() - offset), request);
        if (outcome.status == ParseStatus::NeedMore)
            break;
        offset += static_cast<int>(outcome.consumed);
        if (outcome.status != ParseStatus::Frame || request.address != kAddress)
            continue;
        ++m_requests;
        ++m_requestsByRegister[request.firstRegister];
        const FakeMeterReplyFault fault = m_faultHook ? m_faultHook(request) : FixedFault(request.firstRegister);
        ModbusRequest answered = request;
        if (fault.dataFromRegister >= 0)
            answered.firstRegister = static_cast<std::uint16_t>(fault.dataFromRegister);
        QByteArray reply = Reply(answered, fault.exceptionCode);
        if (fault.silent)
            continue;
        if (fault.foreignAddress) {
            reply[0] = static_cast<char>(fault.foreignAddress);
            reply.chop(2);
            AppendCrc(reply);
        }
        if (m_recordReads && !fault.exceptionCode && request.function == kReadHolding && reply.size() >= 5 &&
            (request.registerCount == 1 || request.registerCount == 2)) {
            const auto word = [&reply](int at) {
                return static_cast<std::uint16_t>((static_cast<std::uint8_t>(reply.at(at)) << 8) |
                                                  static_cast<std::uint8_t>(reply.at(at + 1)));
            };
            if (reply.at(1) == static_cast<char>(kReadHolding)) {
                const std::uint32_t value = request.registerCount == 1 ? word(3) : Combine(word(3), word(5));
                m_reported[request.firstRegister].push_back(value);
            }
        }
        if (fault.corruptCrc)
            reply[reply.size() - 1] = static_cast<char>(reply.at(reply.size() - 1) ^ 0x5A);
        if (fault.swapCrc) {
            const char last = reply.at(reply.size() - 1);
            reply[reply.size() - 1] = reply.at(reply.size() - 2);
            reply[reply.size() - 2] = last;
        }
        replies.append({reply, fault});
    }
    m_input.remove(0, offset);
    return replies;
}

QByteArray FakeMeter::Reply(const ModbusRequest &request, std::uint8_t forcedException)
{
    QByteArray reply;
    reply.append(static_cast<char>(request.address));
    std::uint8_t error = 0;
    if (forcedException) {
        error = forcedException; // the state stays as it was: the meter refused
    } else if (request.function == kReadHolding) {
        if (request.registerCount == 0 || request.registerCount > kMaxReadRegisters) {
            error = kIllegalDataValue;
        } else {
            Advance();
            QByteArray data;
            for (int i = 0; i < request.registerCount && !error; ++i) {
                std::uint16_t value = 0;
                if (ReadRegister(static_cast<std::uint16_t>(request.firstRegister + i), value))
                    AppendWord(data, value);
                else
                    error = kIllegalDataAddress;
            }
            if (!error) {
                reply.append(static_cast<char>(kReadHolding));
                reply.append(static_cast<char>(data.size()));
                reply.append(data);
            }
        }
    } else {
        error = WriteRegisters(request);
        if (!error) {
            reply.append(static_cast<char>(kWriteMultiple));
            AppendWord(reply, request.firstRegister);
            if (m_faults.standardWriteEcho)
                AppendWord(reply, request.registerCount);
            else
                reply.append('\0');
        }
    }
    if (error) {
        reply.append(static_cast<char>(request.function | 0x80));
        reply.append(static_cast<char>(error));
    }
    AppendCrc(reply);
    return reply;
}

void FakeMeter::Advance()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_lastAdvance).count() * m_timeScale;
    m_lastAdvance = now;
    if (seconds <= 0)
        return;
    // One count is 0.001 kWh = 1 Wh; power is in 0.1 W.
    m_energy += m_powerRaw / 10.0 * seconds / 3600.0;
    m_workTime = std::fmod(m_workTime + seconds / 60.0, 65536.0);
    if (m_energy > 2147483647.0)
        m_energy = 0;
}

bool FakeMeter::ReadRegister(std::uint16_t reg, std::uint16_t &value)
{
    const auto energy = static_cast<std::uint32_t>(static_cast<std::int32_t>(m_energy));
    const auto current = static_cast<std::uint32_t>(m_currentRaw);
    switch (reg) {
    case 0x000E: value = static_cast<std::uint16_t>(m_voltageRaw); return true;
    case 0x000F: value = Low(current); return true;
    case 0x0010: value = High(current); return true;
    case 0x0011: value = Low(m_powerRaw); return true;
    case 0x0012: value = High(m_powerRaw); return true;
    case 0x0017: value = Low(energy); return true;
    case 0x0018: value = High(energy); return true;
    case 0x0019: value = static_cast<std::uint16_t>(m_workTime); return true;
    case 0x001A: value = m_temperature; return true;
    case 0x001D: value = m_powerFactorRaw; return true;
    case 0x001E: value = m_frequencyRaw; return true;
    case 0x001F: value = AlarmBitsLocked(); return true;
    default: break;
    }
    if (reg >= kThresholdFirst && reg < kThresholdFirst + kThresholdCount) {
        value = m_thresholdRegs[reg - kThresholdFirst];
        return true;
    }
    return false;
}

std::uint8_t FakeMeter::WriteRegisters(const ModbusRequest &request)
{
    const int first = request.firstRegister;
    const int count = request.registerCount;
    if (first == kClearEnergyRegister && count == 2) {
        Advance();
        m_energy = 0;
        return 0;
    }
    if (first == kClearWorkTimeRegister && count == 1) {
        Advance();
        m_workTime = 0;
        return 0;
    }
    if (first < kThresholdFirst || first + count > kThresholdFirst + kThresholdCount)
        return kIllegalDataAddress;
    for (int i = 0; i < count; ++i)
        m_thresholdRegs[first - kThresholdFirst + i] = request.values[static_cast<std::size_t>(i)];
    return 0;
}

std::uint8_t FakeMeter::AlarmBitsLocked() const
{
    const std::uint16_t *t = m_thresholdRegs;
    const auto currentThreshold = static_cast<std::int64_t>(Combine(t[2], t[3]));
    const std::uint32_t hhmm = Combine(t[6], t[7]);
    const double workTimeThreshold = (hhmm / 100) * 60.0 + hhmm % 100;
    std::uint8_t bits = 0;
    if (m_voltageRaw > t[1])
        bits |= 0x01;
    if (std::abs(static_cast<std::int64_t>(m_currentRaw)) > currentThreshold)
        bits |= 0x02;
    if (m_powerRaw > Combine(t[4], t[5]))
        bits |= 0x04;
    if (std::floor(m_energy) > Combine(t[8], t[9]))
        bits |= 0x08;
    if (m_temperature > t[0])
        bits |= 0x10;
    if (std::floor(m_workTime) > workTimeThreshold)
        bits |= 0x20;
    return bits;
}

void FakeMeter::SetVoltage(double volts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voltageRaw = std::clamp(Scaled(volts, 10), 0, 0xFFFF);
}

void FakeMeter::SetCurrent(double amperes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentRaw = Scaled(amperes, 1000);
}

void FakeMeter::SetPower(double watts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    m_powerRaw = static_cast<std::uint32_t>(std::max(0, Scaled(watts, 10)));
}

void FakeMeter::SetEnergy(std::int32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    m_energy = count;
}

void FakeMeter::SetWorkTime(std::uint16_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    m_workTime = count;
}

void FakeMeter::SetTemperature(int degrees)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_temperature = static_cast<std::uint16_t>(std::clamp(degrees, 0, 0xFFFF));
}

void FakeMeter::SetPowerFactor(double factor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_powerFactorRaw = static_cast<std::uint16_t>(std::clamp(Scaled(factor, 100), 0, 0xFFFF));
}

void FakeMeter::SetFrequency(double hertz)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frequencyRaw = static_cast<std::uint16_t>(std::clamp(Scaled(hertz, 10), 0, 0xFFFF));
}

void FakeMeter::SetTimeScale(double scale)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    m_timeScale = std::max(0.0, scale);
}

void FakeMeter::SetThresholds(const FakeMeterThresholds &thresholds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint16_t *t = m_thresholdRegs;
    const auto current = static_cast<std::uint32_t>(Scaled(thresholds.current, 1000));
    const auto power = static_cast<std::uint32_t>(Scaled(thresholds.power, 10));
    const auto workTime = static_cast<std::uint32_t>(thresholds.workTimeHhmm);
    const auto energy = static_cast<std::uint32_t>(Scaled(thresholds.energyKwh, 1000));
    t[0] = static_cast<std::uint16_t>(thresholds.temperature);
    t[1] = static_cast<std::uint16_t>(Scaled(thresholds.voltage, 10));
    t[2] = Low(current);
    t[3] = High(current);
    t[4] = Low(power);
    t[5] = High(power);
    t[6] = Low(workTime);
    t[7] = High(workTime);
    t[8] = Low(energy);
    t[9] = High(energy);
}

std::int32_t FakeMeter::Energy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    return static_cast<std::int32_t>(m_energy);
}

std::uint16_t FakeMeter::WorkTime()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    return static_cast<std::uint16_t>(m_workTime);
}

FakeMeterThresholds FakeMeter::Thresholds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint16_t *t = m_thresholdRegs;
    FakeMeterThresholds result;
    result.temperature = t[0];
    result.voltage = t[1] / 10.0;
    result.current = Combine(t[2], t[3]) / 1000.0;
    result.power = Combine(t[4], t[5]) / 10.0;
    result.workTimeHhmm = static_cast<int>(Combine(t[6], t[7]));
    result.energyKwh = Combine(t[8], t[9]) / 1000.0;
    return result;
}

std::uint8_t FakeMeter::AlarmBits()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Advance();
    return AlarmBitsLocked();
}

void FakeMeter::SetReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.replyDelayMs = ms;
}

void FakeMeter::SetReplyPieces(int pieces, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.pieces = std::max(1, pieces);
    m_faults.pieceGapMs = std::max(0, gapMs);
}

void FakeMeter::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.silent = silent;
}

void FakeMeter::SetSilentRegister(std::uint16_t firstRegister, bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (silent)
        m_faults.silentRegisters.insert(firstRegister);
    else
        m_faults.silentRegisters.erase(firstRegister);
}

void FakeMeter::SetCorruptCrc(bool corrupt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.corruptCrc = corrupt;
}

void FakeMeter::SetStandardWriteEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.standardWriteEcho = echo;
}

void FakeMeter::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = Faults();
}

void FakeMeter::SetFaultHook(FakeMeterFaultHook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultHook = std::move(hook);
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
