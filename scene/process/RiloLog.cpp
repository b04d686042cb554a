#include "RiloLog.h"

#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "XLog.h"

namespace {

XLog g_rilo_xlog;
// One writer thread takes the lines off the threads that log them, so that
// a scene's firing never waits for the file; a full queue makes the logging
// thread wait rather than lose a line.
constexpr size_t kQueuedLines = 8192;
std::shared_ptr<spdlog::details::thread_pool> g_writer;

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
    switch (level) {
    case XLOG_LEVEL_ERROR: logger->error(text); break;
    case XLOG_LEVEL_WARNING: logger->warn(text); break;
    case XLOG_LEVEL_INFO: logger->info(text); break;
    default: logger->debug(text); break;
    }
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
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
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
