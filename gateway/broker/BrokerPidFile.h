#pragma once

#include <sys/types.h>

#include <string>

// The pid of the running broker child, kept in the run directory. The
// broker drops its privileges when started as root, which also clears the
// signal that would end it with qhb; a working process killed outright then
// leaves it holding the port. The next start ends such a left-over broker.
class BrokerPidFile {
public:
    static constexpr int kEndWaitMs = 5000;

    explicit BrokerPidFile(const std::string& path) : path_(path) {}

    void Record(pid_t pid) const;
    void Remove() const;
    // Ends the process named in the file when it is still a broker of the
    // given configuration file; false when one is left that would not end.
    bool EndLeftOver(const std::string& config_path) const;

    // The pid in the file, 0 when there is none or the text is not a pid.
    pid_t Read() const;
    // Whether the process's command line names the configuration file.
    static bool RunsConfig(pid_t pid, const std::string& config_path);

private:
    static bool WaitGone(pid_t pid, int timeout_ms);

    std::string path_;
};
