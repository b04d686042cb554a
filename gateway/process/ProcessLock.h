#pragma once

#include <string>

#include "ScopedFd.h"

// The single-instance lock: an exclusive flock on "." + program name + ".pid"
// in the run directory. Nothing is written into the file.
class ProcessLock {
public:
    // Takes the lock when it is free. True only when another process holds
    // it; false both when we now hold it and when the lock file was refused
    // (reported), which held() tells apart.
    bool IsProcessExists();
    // Releases the lock when held.
    void SetProcessNotExists();
    bool held() const { return fd_.valid(); }

    // Named after the program's own file so that two programs never share a
    // lock, and ".process-gw.pid" when that name cannot be read.
    static std::string FilePath();

private:
    ScopedFd fd_;
};
