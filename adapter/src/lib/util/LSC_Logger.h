#pragma once

#include <ace/Log_Msg.h>


// Every line goes through the framework's logger to standard error and the
// system log: the level word padded to eight characters, then process, thread,
// time stamp, source file and line.
#define LSC_DEBUG(fmt, ...) ACE_DEBUG((LM_DEBUG, "DEBUG   %P %t %D %N:%l# " fmt, ##__VA_ARGS__))
#define LSC_INFO(fmt, ...) ACE_DEBUG((LM_INFO, "INFO    %P %t %D %N:%l# " fmt, ##__VA_ARGS__))
#define LSC_NOTICE(fmt, ...) ACE_DEBUG((LM_NOTICE, "NOTICE  %P %t %D %N:%l# " fmt, ##__VA_ARGS__))
#define LSC_WARN(fmt, ...) ACE_DEBUG((LM_WARNING, "WARNING %P %t %D %N:%l# " fmt, ##__VA_ARGS__))
#define LSC_ERROR(fmt, ...) ACE_DEBUG((LM_ERROR, "ERROR   %P %t %D %N:%l# " fmt, ##__VA_ARGS__))

// Diagnostics of the hub link that go straight to the system log at debug
// priority, prefixed with thread id, source file and line.
#define QN_SYSLOG(fmt, ...) LSC_Logger::syslogDebug(__FILE__, __LINE__, fmt, ##__VA_ARGS__)

class LSC_Logger {
public:
    // 0, or -1 when the framework's logger cannot be opened or the level is unknown.
    static int open(const char* processName, const char* level);
    // "D", "I", "N", "W" or "E": the lowest level that passes. 0 or -1.
    static int set_log_leave(const char* level);
    static void syslogDebug(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
};
