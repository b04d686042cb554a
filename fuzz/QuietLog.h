#pragma once

#include "XLog.h"

// A process logger at debug level with nowhere to write: every log line of
// the code under test is formatted, so its arguments are read, and dropped.
class QuietLog {
public:
    static void Install()
    {
        static XLog log;
        log.SetLogLevel(XLOG_LEVEL_DEBUG);
        g_log_instance_ = &log;
    }
};
