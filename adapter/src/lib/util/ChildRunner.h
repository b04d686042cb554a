#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Runs a program with its arguments as given, never through a shell, and
// waits for it. One program at a time; cancel() ends the one that runs.
class ChildRunner {
public:
    struct Outcome {
        bool started = false;
        int exitStatus = -1; // the exit code, or -1 when it did not exit normally
        std::string output;  // standard output when captured, cut at the cap
        bool outputCut = false;
    };

    // argv[0] is looked up on PATH. Standard output is captured up to
    // maxOutput bytes when capture is set, else discarded; standard error is
    // inherited.
    Outcome run(const std::vector<std::string>& argv, bool capture = false, size_t maxOutput = 1 << 20);
    // Sends SIGTERM to the running program, if any, and refuses new ones.
    void cancel();

private:
    std::mutex mutex_;
    pid_t running_ = -1;
    bool cancelled_ = false;
};
