/*
 * Formats log lines and hands them to sinks: each level method gathers its arguments into a
 * va_list for Write, which drops levels above level_, formats the message and, when decoration is
 * on, prefixes the level name, thread id and local time. Write passes the finished line to the
 * global callback first and then to this logger's second sink. The stock callbacks print to a
 * terminal stream and append to the registered XLogFile, if there is one. The level, the sink and
 * the decoration flag are atomics, so other threads can change them while logging goes on.
 */
#include "XLog.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "XLogFile.h"

XLog* g_log_instance_ = nullptr;
std::atomic<LPFuncOnLogCallback> g_lpFuncOnLogCallbackPtr{nullptr};

namespace {

void PrintAndFile(int level, const char* line, const char* ending)
{
    FILE* stream = level <= XLOG_LEVEL_WARNING ? stderr : stdout;
    fprintf(stream, "%s%s", line, ending);
    XLogFile* file = XLogFile::GetInstance();
    if (file) {
        file->OnLog(level, line);
    }
}

} // namespace

void OnLogCallback_(int level, const char* line) { PrintAndFile(level, line, "\n"); }

void OnMainLogCallback_(int level, const char* line) { PrintAndFile(level, line, "\r\n"); }

// Starts at VERBOSE (100), above every named level, so IsEnabled lets everything through until
// SetLogLevel lowers it.
XLog::XLog() : level_(XLOG_LEVEL_VERBOSE) {}

// Only the variadic function itself can call va_start, so each level method opens its own list and
// hands it to Write.
#define XLOG_FORWARD_(level)                                                                                           \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    int result = Write(level, format, args);                                                                           \
    va_end(args);                                                                                                      \
    return result

int XLog::Error(const char* format, ...) { XLOG_FORWARD_(XLOG_LEVEL_ERROR); }
int XLog::Warn(const char* format, ...) { XLOG_FORWARD_(XLOG_LEVEL_WARNING); }
int XLog::Info(const char* format, ...) { XLOG_FORWARD_(XLOG_LEVEL_INFO); }
int XLog::Debug(const char* format, ...) { XLOG_FORWARD_(XLOG_LEVEL_DEBUG); }

int XLog::Verbose(const char*, ...) { return 1; }

int XLog::Write(int level, const char* format, va_list args)
{
    if (!IsEnabled(level) || !format) {
        return 1;
    }
    char message[kMessageSize];
    // Messages longer than kMessageSize - 1 characters are cut off here, and the decorated line is
    // cut off in the same way at kLineSize.
    vsnprintf(message, sizeof(message), format, args);

    char line[kLineSize];
    if (decorate_) {
        char now[40];
        GetCurrentTimeStr(now, sizeof(now));
        snprintf(line, sizeof(line), "%s\t[%lu]\t%s\t%s", GetLevelName(level),
                 static_cast<unsigned long>(pthread_self()), now, message);
    } else {
        snprintf(line, sizeof(line), "%s", message);
    }

    // Each sink pointer is loaded once into a local, so a concurrent reset to null cannot land
    // between the test and the call.
    LPFuncOnLogCallback output = g_lpFuncOnLogCallbackPtr;
    if (output) {
        output(level, line);
    }
    LPFuncOnLogCallback second = second_sink_;
    if (second) {
        second(level, line);
    }
    return 0;
}

const char* XLog::GetLevelName(int level)
{
    switch (level) {
    case XLOG_LEVEL_ERROR:
        return "ERROR";
    case XLOG_LEVEL_WARNING:
        return "WARNING";
    case XLOG_LEVEL_INFO:
        return "INFO";
    case XLOG_LEVEL_DEBUG:
        return "DEBUG";
    default:
        return "VERBOS";
    }
}

void XLog::GetCurrentTimeStr(char* buffer, size_t size)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    size_t n = strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns the 19 characters it wrote, and the milliseconds go right after them,
    // zero-padded to three digits: 7042 microseconds gives ".007 ".
    snprintf(buffer + n, size - n, ".%.3lu ", static_cast<unsigned long>(tv.tv_usec / 1000));
}

void XLog::GetCurrentTimeString(std::string& out)
{
    char buffer[40];
    GetCurrentTimeStr(buffer, sizeof(buffer));
    out = buffer;
}

std::string XLog::MaskSecret(const std::string& secret)
{
    if (secret.empty()) {
        return secret;
    }
    // Only secrets of 12 characters or more keep their first two: "abcdefghijkl" gives
    // "ab***(12)", while "short" gives "***(5)".
    size_t shown = secret.size() >= 12 ? 2 : 0;
    return secret.substr(0, shown) + "***(" + std::to_string(secret.size()) + ")";
}
