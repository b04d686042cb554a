/*
 * Captures every line the process logger writes into one process-wide vector guarded by one mutex,
 * both made on first use and never freed. Install builds one XLog once, undecorated and at debug
 * level with Keep as its second sink, and points g_log_instance_ at it; Clear installs first and
 * then empties the vector. The queries lock the same mutex, so a thread logging meanwhile waits in
 * Keep until the query has read the vector.
 */
#include "CapturedLog.h"

#include <mutex>

#include "XLog.h"

namespace {

// Never freed: singletons of the code under test log from their
// destructors at exit, after a function's statics would be gone.
std::mutex& Mutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<std::string>& Kept()
{
    static auto* lines = new std::vector<std::string>;
    return *lines;
}

// The level argument is ignored; each line is copied under the lock, so lines from several threads
// are appended one at a time.
void Keep(int, const char* line)
{
    std::lock_guard<std::mutex> guard(Mutex());
    Kept().emplace_back(line);
}

} // namespace

void CapturedLog::Install()
{
    // The lambda runs only on the first call, and the language makes that first run thread-safe;
    // every call still reassigns g_log_instance_, so Install also puts this logger back if another
    // one replaced it.
    static XLog* log = [] {
        auto* made = new XLog;
        made->SetDecorate(false);
        made->SetLogLevel(XLOG_LEVEL_DEBUG);
        made->SetSecondSink(Keep);
        return made;
    }();
    g_log_instance_ = log;
}

void CapturedLog::Clear()
{
    Install();
    std::lock_guard<std::mutex> guard(Mutex());
    Kept().clear();
}

int CapturedLog::Count(const std::string& line)
{
    std::lock_guard<std::mutex> guard(Mutex());
    int count = 0;
    for (const std::string& kept : Kept()) {
        count += kept == line ? 1 : 0;
    }
    return count;
}

int CapturedLog::CountContaining(const std::string& text)
{
    std::lock_guard<std::mutex> guard(Mutex());
    int count = 0;
    for (const std::string& line : Kept()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::vector<std::string> CapturedLog::Lines()
{
    std::lock_guard<std::mutex> guard(Mutex());
    return Kept();
}

bool CapturedLog::HoldsHexOf(const unsigned char* bytes, size_t count)
{
    if (count == 0) {
        return false;
    }
    std::vector<std::string> forms;
    // Four forms are built. For example, bytes {0xAB, 0x01} give "AB01", "AB 01", "ab01" and "ab
    // 01".
    for (const char* digits : {"0123456789ABCDEF", "0123456789abcdef"}) {
        for (const char* between : {"", " "}) {
            std::string form;
            for (size_t i = 0; i < count; ++i) {
                if (i > 0) {
                    form += between;
                }
                // The high nibble picks the first digit and the low nibble the second: 0xAB gives
                // 'A', then 'B'.
                form += digits[bytes[i] >> 4];
                form += digits[bytes[i] & 0x0F];
            }
            forms.push_back(form);
        }
    }
    // Lines returns a copy, so the search runs without holding the mutex.
    for (const std::string& line : Lines()) {
        for (const std::string& form : forms) {
            if (line.find(form) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}
