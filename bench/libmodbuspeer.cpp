#include "libmodbuspeer.h"

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kMeterAddress = 2;

const std::vector<LibmodbusRead> kFiveReads{{0x000E, 1}, {0x000F, 2}, {0x0011, 2}, {0x0017, 2}, {0x001F, 1}};

// Owns a connected RTU context; null on failure, reported on stderr.
class Connection {
public:
    // A Modbus TCP connection to host:port.
    Connection(const char *host, int port) : Connection(modbus_new_tcp(host, port), host, kMeterAddress) {}
    Connection(const char *ttyPath, int baud, int slave)
        : Connection(modbus_new_rtu(ttyPath, baud, 'N', 8, 1), ttyPath, slave)
    {
    }
    Connection(modbus_t *ctx, const char *ttyPath, int slave) : m_ctx(ctx)
    {
        if (!m_ctx) {
            std::fprintf(stderr, "libmodbus: %s: %s\n", ttyPath, modbus_strerror(errno));
            return;
        }
        if (modbus_set_slave(m_ctx, slave) != 0 || modbus_set_response_timeout(m_ctx, 1, 0) != 0 ||
            modbus_connect(m_ctx) != 0) {
            std::fprintf(stderr, "libmodbus: %s: %s\n", ttyPath, modbus_strerror(errno));
            modbus_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    ~Connection()
    {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    [[nodiscard]] modbus_t *Context() const { return m_ctx; }

    bool ReadRegisters(int reg, int count)
    {
        // libmodbus refuses more than this itself, before writing into values.
        std::uint16_t values[MODBUS_MAX_READ_REGISTERS] = {};
        if (modbus_read_registers(m_ctx, reg, count, values) == count)
            return true;
        std::fprintf(stderr, "libmodbus: read of 0x%04X x%d: %s\n", reg, count, modbus_strerror(errno));
        return false;
    }

private:
    modbus_t *m_ctx = nullptr;
};

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double LibmodbusReadOnceMs(const char *ttyPath, int baud, int slave, int reg, int count)
{
    Connection connection(ttyPath, baud, slave);
    if (!connection.Context())
        return -1;
    const auto start = std::chrono::steady_clock::now();
    if (!connection.ReadRegisters(reg, count))
        return -1;
    return MsSince(start);
}

std::vector<double> LibmodbusFiveReadsMs(const char *ttyPath, int baud, int runs)
{
    return LibmodbusReadsMs(ttyPath, baud, kMeterAddress, kFiveReads, runs);
}

std::vector<double> LibmodbusReadsMs(const char *ttyPath, int baud, int slave, const std::vector<LibmodbusRead> &reads,
                                     int runs)
{
    std::vector<double> ms;
    Connection connection(ttyPath, baud, slave);
    if (!connection.Context())
        return ms;
    ms.reserve(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (const LibmodbusRead &read : reads) {
            if (!connection.ReadRegisters(read.reg, read.count))
                return ms;
        }
        ms.push_back(MsSince(start));
    }
    return ms;
}

std::string LibmodbusVersion()
{
    return std::to_string(libmodbus_version_major) + '.' + std::to_string(libmodbus_version_minor) + '.' +
           std::to_string(libmodbus_version_micro);
}

bool LibmodbusVoltageReads(const char *ttyPath, int baud, int runs)
{
    return LibmodbusRegisterReads(ttyPath, baud, 0x000E, 1, runs);
}

bool LibmodbusRegisterReads(const char *ttyPath, int baud, int reg, int count, int runs)
{
    Connection connection(ttyPath, baud, kMeterAddress);
    for (int i = 0; connection.Context() && i < runs; ++i) {
        if (!connection.ReadRegisters(reg, count))
            return false;
    }
    return connection.Context() != nullptr;
}

bool LibmodbusTcpVoltageReads(const char *host, int port, int runs)
{
    Connection connection(host, port);
    for (int i = 0; connection.Context() && i < runs; ++i) {
        if (!connection.ReadRegisters(0x000E, 1))
            return false;
    }
    return connection.Context() != nullptr;
}
