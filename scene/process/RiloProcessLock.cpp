/*
 * Guards against a second running copy of the program. The lock file's name comes from the run
 * directory and from the executable's own name, read through /proc/self/exe. Acquire opens that
 * file and tries a non-blocking exclusive flock on it. The descriptor stays open while the object
 * lives, so the lock lasts until the destructor closes it.
 */
#include "RiloProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

RiloProcessLock::~RiloProcessLock()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string RiloProcessLock::RunDirectory()
{
    const char* dir = getenv("RILO_RUN_DIR");
    std::string path = dir && *dir ? dir : "/tmp";
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string RiloProcessLock::LockFilePath()
{
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(exe)) {
        return RunDirectory() + "/.process-linker.pid";
    }
    std::string path(exe, static_cast<size_t>(length));
    // For an executable at "/usr/bin/rilo" this gives "<run dir>/.rilo_l.pid". A path with no
    // slash gives rfind npos, and npos plus one is 0, so the whole name is used.
    return RunDirectory() + "/." + path.substr(path.rfind('/') + 1) + "_l.pid";
}

RiloProcessLock::Outcome RiloProcessLock::Acquire()
{
    path_ = LockFilePath();
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        return kFailed;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return kLocked;
    }
    // EWOULDBLOCK means another process holds the lock. Any other flock error counts as a failure,
    // and the descriptor is closed in both cases.
    Outcome outcome = errno == EWOULDBLOCK ? kHeldElsewhere : kFailed;
    close(fd_);
    fd_ = -1;
    return outcome;
}
