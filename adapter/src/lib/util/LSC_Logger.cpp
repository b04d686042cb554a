/*
 * Opens the framework's log output to standard error and the system log. It maps a one-letter
 * level to a priority mask that passes that level and every higher one. syslogDebug formats its
 * message into a fixed buffer and writes it straight to the system log at debug priority.
 */
#include "LSC_Logger.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct LevelMask {
    const char* name;
    u_long mask;
};

// Each mask holds its own level and all levels above it; for example "W" passes only warnings and
// errors.
const LevelMask kLevels[] = {
    {"D", LM_DEBUG | LM_INFO | LM_NOTICE | LM_WARNING | LM_ERROR},
    {"I", LM_INFO | LM_NOTICE | LM_WARNING | LM_ERROR},
    {"N", LM_NOTICE | LM_WARNING | LM_ERROR},
    {"W", LM_WARNING | LM_ERROR},
    {"E", LM_ERROR},
};

} // namespace

int LSC_Logger::open(const char* processName, const char* level)
{
    if (ACE_LOG_MSG->open(processName, ACE_Log_Msg::STDERR | ACE_Log_Msg::SYSLOG) != 0) {
        return -1;
    }
    return set_log_leave(level);
}

int LSC_Logger::set_log_leave(const char* level)
{
    for (const LevelMask& entry : kLevels) {
        if (std::strcmp(entry.name, level) == 0) {
            ACE_LOG_MSG->priority_mask(entry.mask, ACE_Log_Msg::PROCESS);
            return 0;
        }
    }
    // An unknown level leaves the current mask as it was.
    LSC_WARN("Unknown log leave:%s.\n", level);
    return -1;
}

void LSC_Logger::syslogDebug(const char* file, int line, const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts a longer message to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    syslog(LOG_DEBUG, "%ld %s(%d):%s", static_cast<long>(syscall(SYS_gettid)), file, line, text);
}
