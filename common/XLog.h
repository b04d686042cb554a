#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

enum XLogLevel {
    XLOG_LEVEL_ERROR = 0,
    XLOG_LEVEL_WARNING = 1,
    XLOG_LEVEL_INFO = 2,
    XLOG_LEVEL_DEBUG = 3,
    XLOG_LEVEL_VERBOSE = 100,
};

// Where finished lines go: the terminal and the process's log file.
typedef void (*LPFuncOnLogCallback)(int level, const char* line);
extern std::atomic<LPFuncOnLogCallback> g_lpFuncOnLogCallbackPtr;

// Output functions of the working process ("\n") and of the supervisor
// ("\r\n"): levels 0 and 1 to standard error, the rest to standard output,
// then the line to the process-wide XLogFile.
void OnLogCallback_(int level, const char* line);
void OnMainLogCallback_(int level, const char* line);

class XLog {
public:
    static constexpr size_t kMessageSize = 2048;
    static constexpr size_t kLineSize = 8192;

    XLog();

    // 1 when the level is filtered out, 0 once the line was passed on.
    int Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Verbose(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void SetLogLevel(int level) { level_ = level; }
    int GetLogLevel() const { return level_; }
    bool IsEnabled(int level) const { return level <= level_; }
    void SetSecondSink(LPFuncOnLogCallback sink) { second_sink_ = sink; }
    void SetDecorate(bool decorate) { decorate_ = decorate; }

    static const char* GetLevelName(int level);
    // "%Y-%m-%d %H:%M:%S.mmm " in local time; buffer of at least 32 bytes.
    static void GetCurrentTimeStr(char* buffer, size_t size);
    static void GetCurrentTimeString(std::string& out);

    // Keys, tokens and passwords must never reach a log in clear: this keeps
    // enough of the value to tell two apart and hides the rest.
    static std::string MaskSecret(const std::string& secret);

private:
    int Write(int level, const char* format, va_list args);

    std::atomic<int> level_;
    std::atomic<LPFuncOnLogCallback> second_sink_{nullptr};
    std::atomic<bool> decorate_{true};
};

// The process logger; logging is off while it is null.
extern XLog* g_log_instance_;

#define XLOG_CALL_(method, ...)                                                                                        \
    do {                                                                                                               \
        XLog* xlog_ = g_log_instance_;                                                                                 \
        if (xlog_) {                                                                                                   \
            xlog_->method(__VA_ARGS__);                                                                                \
        }                                                                                                              \
    } while (0)

#define XLOG_ERROR(...) XLOG_CALL_(Error, __VA_ARGS__)
#define XLOG_WARN(...) XLOG_CALL_(Warn, __VA_ARGS__)
#define XLOG_INFO(...) XLOG_CALL_(Info, __VA_ARGS__)
#define XLOG_DEBUG(...) XLOG_CALL_(Debug, __VA_ARGS__)
