#include "CapturedLog.h"

#include <mutex>

#include "XLog.h"

namespace {

std::mutex g_mutex;
std::vector<std::string>& Kept()
{
    static std::vector<std::string> lines;
    return lines;
}

void Keep(int, const char* line)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    Kept().emplace_back(line);
}

} // namespace

void CapturedLog::Install()
{
    static XLog log;
    static std::once_flag once;
    std::call_once(once, [] {
        log.SetDecorate(false);
        log.SetLogLevel(XLOG_LEVEL_DEBUG);
        log.SetSecondSink(Keep);
    });
    g_log_instance_ = &log;
}

void CapturedLog::Clear()
{
    Install();
    std::lock_guard<std::mutex> guard(g_mutex);
    Kept().clear();
}

int CapturedLog::Count(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    int count = 0;
    for (const std::string& kept : Kept()) {
        count += kept == line ? 1 : 0;
    }
    return count;
}

int CapturedLog::CountContaining(const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    int count = 0;
    for (const std::string& line : Kept()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<std::string> CapturedLog::Lines()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return Kept();
}
