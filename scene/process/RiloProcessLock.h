#pragma once

#include <string>

// The single-instance guard: an exclusive flock on "." + the executable's
// name + "_l.pid" in the run directory (RILO_RUN_DIR, /tmp when unset), held
// for the life of the object.
//
// Used by the main thread only.
class RiloProcessLock {
public:
    enum Outcome { kLocked, kHeldElsewhere, kFailed };

    RiloProcessLock() = default;
    ~RiloProcessLock();
    RiloProcessLock(const RiloProcessLock&) = delete;
    RiloProcessLock& operator=(const RiloProcessLock&) = delete;

    Outcome Acquire();
    const std::string& Path() const { return path_; }

    static std::string RunDirectory();
    static std::string LockFilePath();

private:
    int fd_ = -1;
    std::string path_;
};
