#include "RiloLog.h"

#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

XLog g_rilo_xlog;
// One writer thread takes the lines off the threads that log them, so that
// a scene's firing never waits for the file; a full queue makes the logging
// thread wait rather than lose a line.
constexpr size_t kQueuedLines = 8192;
std::shared_ptr<spdlog::details::thread_pool> g_writer;

// A line's time is taken and written here, in 64 bits: spdlog's library
// reads the clock and formats the date with the time_t width it was built
// with, 32 bits on some boards, which holds no date past January 2038.
spdlog::log_clock::time_point LineClock()
{
    return spdlog::log_clock::time_point(std::chrono::milliseconds(ZarniCore_Utils::GetMillisecondFrom1970()));
}

class LineTime : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
        time_t seconds = static_cast<time_t>(ms / 1000);
        struct tm local;
        char text[48];
        size_t n = 0;
        if (localtime_r(&seconds, &local) != nullptr) {
            n = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
        }
        n += static_cast<size_t>(snprintf(text + n, sizeof(text) - n, ".%03d", static_cast<int>(ms % 1000)));
        dest.append(text, text + n);
    }

    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LineTime>(); }
};

spdlog::level::level_enum SpdlogLevel(int level)
{
    switch (level) {
    case XLOG_LEVEL_ERROR: return spdlog::level::err;
    case XLOG_LEVEL_WARNING: return spdlog::level::warn;
    case XLOG_LEVEL_INFO: return spdlog::level::info;
    default: return spdlog::level::debug;
    }
}

void ToSpdlog(int level, const char* line)
{
    std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
    if (!logger) {
        return;
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    logger->log(LineClock(), spdlog::source_loc{}, SpdlogLevel(level), text);
}

void Install(std::vector<spdlog::sink_ptr> sinks)
{
    if (!g_writer) {
        g_writer = std::make_shared<spdlog::details::thread_pool>(kQueuedLines, 1, [] {
            pthread_setname_np(pthread_self(), "rilo-log");
        });
    }
    auto logger = std::make_shared<spdlog::async_logger>("rilo", sinks.begin(), sinks.end(), g_writer,
                                                         spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LineTime>('*').set_pattern("%* [%l] [%t] %v");
    logger->set_formatter(std::move(formatter));
    spdlog::set_default_logger(logger);
    g_rilo_xlog.SetLogLevel(XLOG_LEVEL_DEBUG);
    g_rilo_xlog.SetDecorate(false);
    g_lpFuncOnLogCallbackPtr = ToSpdlog;
    g_log_instance_ = &g_rilo_xlog;
}

}  // namespace

void RiloLog::StartConsole()
{
    Install({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

bool RiloLog::AddFile(const std::string& path, int size, int count)
{
    try {
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, static_cast<size_t>(size),
                                                                           static_cast<size_t>(count));
        Install({file, std::make_shared<spdlog::sinks::stderr_sink_mt>()});
        return true;
    } catch (const spdlog::spdlog_ex& error) {
        fprintf(stderr, "log file %s: %s\n", path.c_str(), error.what());
        return false;
    }
}

void RiloLog::Shutdown()
{
    g_log_instance_ = nullptr;
    g_lpFuncOnLogCallbackPtr = nullptr;
    spdlog::default_logger()->flush();
    spdlog::shutdown();
    // The writer drains its queue and ends with its last reference.
    g_writer.reset();
}
