#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The pid of the running broker child, kept in the run directory. A broker
// left by a working process that could not end it (an older qhb, or one
// killed between fork and the child's parent-death signal) would hold the
// port; the next start ends it. Only a process that runs exactly the
// broker's command line is ended, never another that was given its pid.
class BrokerPidFile {
public:
    static constexpr int kEndWaitMs = 5000;

    explicit BrokerPidFile(const std::string& path) : path_(path) {}

    void Record(pid_t pid) const;
    void Remove() const;
    // Ends the process named in the file when it still runs the given
    // command line; false when one is left that would not end.
    bool EndLeftOver(const std::vector<std::string>& command) const;

    // The pid in the file, 0 when there is none or the text is not a pid.
    pid_t Read() const;
    // Whether the process's command line is exactly this one.
    static bool RunsCommand(pid_t pid, const std::vector<std::string>& command);

    // Waits at most timeout_ms for the process to end, reaped or not;
    // true once it has or when there is no such process.
    static bool WaitGone(pid_t pid, int timeout_ms);

private:

    std::string path_;
};
