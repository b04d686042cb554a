/*
 * Keeps one copy of the program per program file through an exclusive, non-blocking flock on a
 * file in the run directory named after the running executable. IsProcessExists takes the lock and
 * parks the descriptor in fd_, so the lock lasts until SetProcessNotExists or until that
 * descriptor closes; held() tells a taken lock from a refused file.
 */
#include "ProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RunDirFile.h"
#include "RunDirectory.h"

namespace {

// The kernel's mark on the link of a program whose file was replaced while
// it ran: the old and the new program must still share one lock.
constexpr char kDeletedSuffix[] = " (deleted)";

std::string ProgramFileName()
{
    char link[4096];
    // readlink leaves the text unterminated, so only the n bytes it returned are used.
    ssize_t n = readlink("/proc/self/exe", link, sizeof(link) - 1);
    if (n <= 0) {
        return "";
    }
    std::string path(link, static_cast<size_t>(n));
    const std::string suffix = kDeletedSuffix;
    // Example: /opt/gw/gw (deleted) becomes /opt/gw/gw, then gw, so the lock file is .gw.pid.
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        path.resize(path.size() - suffix.size());
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ProcessLock::FilePath()
{
    std::string name = ProgramFileName();
    if (name.empty()) {
        return RunDirectory::File(".process-gw.pid");
    }
    return RunDirectory::File("." + name + ".pid");
}

bool ProcessLock::IsProcessExists()
{
    if (held()) {
        return false;
    }
    std::string path = FilePath();
    ScopedFd fd(RunDirFile::Open(path, O_RDWR, RunDirFile::Kind::kRegular));
    if (!fd.valid()) {
        return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        fd_ = std::move(fd);
        return false;
    }
    if (errno == EWOULDBLOCK) {
        return true;
    }
    RunDirFile::Report("cannot lock " + path + ": " + strerror(errno));
    return false;
}

void ProcessLock::SetProcessNotExists()
{
    if (!held()) {
        return;
    }
    flock(fd_.get(), LOCK_UN);
    fd_.reset();
}
