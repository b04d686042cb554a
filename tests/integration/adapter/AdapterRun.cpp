/*
 * Gives each run a root of its own, holding the hub id file and MQTT config the adapter reads at
 * start. It runs the binary under that root with --root and --gw-id and reads its output back from
 * adapter.log there, so log waits are polls of that file.
 */
#include "AdapterRun.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

AdapterRun::AdapterRun()
{
    std::filesystem::create_directories(root_.path() + "/etc");
    std::filesystem::create_directories(root_.path() + "/home/rq/Lunet/config");
    // Tests delete one of these files to force a start failure.
    TempDir::WriteFile(RootFile("/etc/rq_ccuid"), "RQ3A0C14E70021\n");
    TempDir::WriteFile(RootFile("/home/rq/Lunet/config/mq_config.json"),
                       R"({"broker_addr":"tcp://127.0.0.1:23883","log_level":"D","req_queue_size":100})");
}

std::vector<std::string> AdapterRun::Args(const std::vector<std::string>& extraArgs) const
{
    std::vector<std::string> argv = {TARVOMELORA_PATH, "--root", root_.path(), "--gw-id", kGwId};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

bool AdapterRun::Start(const std::vector<std::string>& extraArgs)
{
    return process_.Start(Args(extraArgs), RootFile("/adapter.log"));
}

int AdapterRun::Stop(int timeoutMs)
{
    process_.Signal(SIGTERM);
    return process_.Wait(timeoutMs);
}

std::string AdapterRun::Log() const
{
    // A log that does not exist yet reads as empty text, so a wait can begin before the child has
    // created the file.
    return access(RootFile("/adapter.log").c_str(), R_OK) == 0 ? TempDir::ReadFile(RootFile("/adapter.log")) : "";
}

bool AdapterRun::WaitForLog(const std::string& text, int timeoutMs) const
{
    return WaitForLogCount(text, 1, timeoutMs);
}

bool AdapterRun::WaitForLogCount(const std::string& text, size_t count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = Log();
        size_t seen = 0;
        // Each search resumes after the previous match, so overlapping matches count once; e.g.
        // "aa" in "aaa" counts 1.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
            ++seen;
        }
        if (seen >= count) {
            return true;
        }
        // The whole file is reread every 20 ms until the count is reached or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
