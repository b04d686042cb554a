/*
 * Installs one process-wide XLog for the whole test run through a gtest global environment. The
 * logger is undecorated, logs from debug level up, and sends each line to a capture callback that
 * appends it to a mutex-guarded list. Clear, Contains and Count read that list under the same
 * mutex, so lines logged from loop threads can be checked safely from the test thread.
 */
#include "TestLog.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "XLog.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

void Capture(int, const char* line)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.emplace_back(line);
}

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        log_.SetDecorate(false);
        log_.SetLogLevel(XLOG_LEVEL_DEBUG);
        log_.SetSecondSink(Capture);
        g_log_instance_ = &log_;
    }
    void TearDown() override { g_log_instance_ = nullptr; }

private:
    XLog log_;
};

// gtest takes ownership of the environment, and registering it during static initialisation makes
// its SetUp run before the first test.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new LogEnvironment()), true);

} // namespace

void TestLog::Clear()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.clear();
}

bool TestLog::Contains(const std::string& line) { return Count(line) > 0; }

int TestLog::Count(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return static_cast<int>(std::count(g_lines.begin(), g_lines.end(), line));
}
