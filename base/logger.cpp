#include "base/logger.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

constexpr std::size_t kMaxFileSize = 100 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 3;

std::mutex g_initMutex;
// Written once under g_initMutex, read lock-free by every thread afterwards.
std::atomic<spdlog::logger *> g_logger{nullptr};
std::shared_ptr<spdlog::logger> g_loggerOwner;

void Write(spdlog::level::level_enum level, const char *text)
{
    if (!text)
        return;
    spdlog::logger *logger = g_logger.load(std::memory_order_acquire);
    if (!logger)
        return;
    logger->log(level, "{}", text);
}

} // namespace

QString LogFilePath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/logs/rotating.txt");
}

bool InitLogger(const QString &dataDir)
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_loggerOwner)
        return true;
    const std::string path = LogFilePath(dataDir).toUtf8().toStdString();
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles);
        g_loggerOwner = std::make_shared<spdlog::logger>("some_logger_name", std::move(sink));
        spdlog::register_logger(g_loggerOwner);
    } catch (const spdlog::spdlog_ex &) {
        g_loggerOwner.reset();
        return false;
    }
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%m-%d %H:%M:%S.%e] [%l] [thread %t] %v", spdlog::pattern_time_type::local, "\r\n"));
    spdlog::flush_every(std::chrono::seconds(3));
    g_logger.store(g_loggerOwner.get(), std::memory_order_release);
    return true;
}

void LogInfo(const char *text)
{
    Write(spdlog::level::info, text);
}

void LogError(const char *text)
{
    Write(spdlog::level::err, text);
}
