#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program run as a child of the test, its output sent to a file. The child
// is killed and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The command that runs argv here. Under an emulator (a cross build's
    // tests; ZARNI_EMULATOR names it) the kernel cannot run a program built
    // for the target, as the test itself is: such a program runs under the
    // emulator too. Programs of the host, the broker or Python, run as they
    // are.
    static std::vector<std::string> Runnable(const std::vector<std::string>& argv);

    // argv[0] is the program (looked up on PATH), run as Runnable says;
    // empty env_extra keeps ours.
    bool Start(const std::vector<std::string>& argv, const std::string& output_file = "/dev/null",
               const std::vector<std::string>& env_extra = {});
    // Sends the signal; 0 on success.
    int Signal(int sig);
    // Waits for the end at most timeout_ms; the raw wait status, or -1.
    int Wait(int timeout_ms);
    // SIGTERM, then SIGKILL when it does not end within grace_ms.
    void Stop(int grace_ms = 3000);
    bool Running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};
