#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// tarvomelora as a child process under a root of its own, with the
// configuration and hub id files of a box.
class AdapterRun {
public:
    static constexpr const char* kGwId = "02FC0000A0A1";

    AdapterRun();

    bool Start(const std::vector<std::string>& extraArgs);
    // SIGTERM, then the raw wait status (-1 when it did not end in time).
    int Stop(int timeoutMs = 10000);
    int Wait(int timeoutMs) { return process_.Wait(timeoutMs); }
    bool Running() { return process_.Running(); }

    std::string Log() const;
    bool WaitForLog(const std::string& text, int timeoutMs = 8000) const;
    // Waits until the text is in the log at least `count` times.
    bool WaitForLogCount(const std::string& text, size_t count, int timeoutMs = 8000) const;
    std::string RootFile(const std::string& fixedPath) const { return root_.path() + fixedPath; }
    const std::string& root() const { return root_.path(); }
    std::vector<std::string> Args(const std::vector<std::string>& extraArgs) const;

private:
    TempDir root_;
    ChildProcess process_;
};
