#include "base/logger.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxFileSize = 100 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 3;
// Lines held before the caller writes them itself, should the periodic flush lag.
constexpr std::size_t kMaxHeldLines = 1024;

// Holds the lines as they are logged and formats and writes them in batches,
// at each flush (the periodic one every few seconds, or a caller's): a line
// logged alone, by a thread just woken for it, costs tens of microseconds in
// the formatter and the file's code, a batch a few per line. Each line keeps
// its own time and thread; the order of lines is the order they were logged.
class HeldLinesSink final : public spdlog::sinks::sink {
public:
    explicit HeldLinesSink(std::shared_ptr<spdlog::sinks::sink> file) : m_file(std::move(file)) {}
    ~HeldLinesSink() override { WriteHeld(); }

    void Hold(spdlog::level::level_enum level, const char *text)
    {
        Line line{spdlog::log_clock::now(), spdlog::details::os::thread_id(), level, std::string(text)};
        bool full;
        {
            std::lock_guard<std::mutex> lock(m_heldMutex);
            m_held.push_back(std::move(line));
            full = m_held.size() >= kMaxHeldLines;
        }
        if (full)
            WriteHeld();
    }

    void log(const spdlog::details::log_msg &msg) override
    {
        // Lines from the logger's own path stay in order behind the held ones.
        std::lock_guard<std::mutex> lock(m_writeMutex);
        WriteHeldLocked();
        m_file->log(msg);
    }
    void flush() override
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        WriteHeldLocked();
        m_file->flush();
    }
    void set_pattern(const std::string &pattern) override { m_file->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override
    {
        m_file->set_formatter(std::move(formatter));
    }

private:
    struct Line {
        spdlog::log_clock::time_point time;
        std::size_t thread;
        spdlog::level::level_enum level;
        std::string text;
    };

    void WriteHeld()
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        WriteHeldLocked();
    }
    // Under m_writeMutex, so that batches reach the file in the order they were taken.
    void WriteHeldLocked()
    {
        std::vector<Line> lines;
        {
            std::lock_guard<std::mutex> lock(m_heldMutex);
            lines.swap(m_held);
        }
        for (const Line &line : lines) {
            spdlog::details::log_msg msg(line.time, spdlog::source_loc{}, spdlog::string_view_t(), line.level,
                                         spdlog::string_view_t(line.text));
            msg.thread_id = line.thread;
            // A failed write loses that line, never the caller's work.
            try {
                m_file->log(msg);
            } catch (const std::exception &) {
            }
        }
    }

    std::shared_ptr<spdlog::sinks::sink> m_file;
    std::mutex m_writeMutex;
    std::mutex m_heldMutex; // never held while writing: loggers wait for no file
    std::vector<Line> m_held;
};

std::mutex g_initMutex;
// Written once under g_initMutex, read lock-free by every thread afterwards.
std::atomic<spdlog::logger *> g_logger{nullptr};
std::atomic<HeldLinesSink *> g_sink{nullptr};
std::shared_ptr<spdlog::logger> g_loggerOwner;

void Write(spdlog::level::level_enum level, const char *text)
{
    if (!text)
        return;
    spdlog::logger *logger = g_logger.load(std::memory_order_acquire);
    if (!logger || !logger->should_log(level))
        return;
    g_sink.load(std::memory_order_relaxed)->Hold(level, text);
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
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles);
        auto sink = std::make_shared<HeldLinesSink>(std::move(file));
        HeldLinesSink *held = sink.get();
        g_loggerOwner = std::make_shared<spdlog::logger>("some_logger_name", std::move(sink));
        spdlog::register_logger(g_loggerOwner);
        g_sink.store(held, std::memory_order_relaxed);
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
