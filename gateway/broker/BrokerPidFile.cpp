/*
 * Keeps the broker's pid in a file, replaced atomically, and reads it back with checks. At start
 * it ends a broker left by an earlier run, but only when that pid's /proc command line equals the
 * expected argument list exactly. Ending sends SIGTERM and waits, then sends SIGKILL and waits
 * again. The file is removed once the process is gone.
 */
#include "BrokerPidFile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "XLog.h"

namespace {

// A pid file is a handful of digits; anything longer is not ours.
constexpr std::streamsize kMaxPidText = 16;
// A command line is read only as far as it takes to find the path.
constexpr size_t kMaxCmdline = 8192;

} // namespace

void BrokerPidFile::Record(pid_t pid) const
{
    std::string error;
    if (!AtomicFile::Replace(path_, std::to_string(pid) + "\n", error)) {
        XLOG_WARN("Zarni mqtt server pid file %s not written: %s", path_.c_str(), error.c_str());
    }
}

void BrokerPidFile::Remove() const { unlink(path_.c_str()); }

pid_t BrokerPidFile::Read() const
{
    std::ifstream in(path_);
    if (!in) {
        return 0;
    }
    char text[kMaxPidText + 1] = {};
    in.read(text, kMaxPidText);
    char* end = nullptr;
    long pid = strtol(text, &end, 10);
    // Takes only digits followed by a newline or the end of the text, within 2 to 4194304. "123\n"
    // gives 123; "12a", "1" and an empty file give 0.
    if (end == text || pid <= 1 || pid > 4194304 || (*end != '\n' && *end != '\0')) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

bool BrokerPidFile::RunsCommand(pid_t pid, const std::vector<std::string>& command)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!in) {
        return false;
    }
    // A command line longer than 8192 bytes is cut off and so cannot match. Arguments are split at
    // each NUL.
    std::string cmdline(kMaxCmdline, '\0');
    in.read(&cmdline[0], static_cast<std::streamsize>(cmdline.size()));
    cmdline.resize(static_cast<size_t>(in.gcount()));
    std::stringstream args(cmdline);
    std::vector<std::string> running;
    std::string arg;
    while (std::getline(args, arg, '\0')) {
        running.push_back(arg);
    }
    return running == command;
}

bool BrokerPidFile::WaitGone(pid_t pid, int timeout_ms)
{
    // ESRCH from pidfd_open means there is no such process, which counts as gone. poll reports
    // readable when the process exits, and a timeout returns false.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return errno == ESRCH;
    }
    struct pollfd wait_for = {fd, POLLIN, 0};
    int ready = poll(&wait_for, 1, timeout_ms);
    close(fd);
    return ready > 0;
}

bool BrokerPidFile::EndLeftOver(const std::vector<std::string>& command) const
{
    pid_t pid = Read();
    // Nothing to end counts as success. The getpid check keeps this process from signalling
    // itself.
    if (pid == 0 || pid == getpid() || !RunsCommand(pid, command)) {
        return true;
    }
    XLOG_WARN("Zarni mqtt server: ending broker %d left by an earlier run.", static_cast<int>(pid));
    // ESRCH here means the process exited between the check and the signal.
    if (kill(pid, SIGTERM) != 0) {
        return errno == ESRCH;
    }
    if (WaitGone(pid, kEndWaitMs)) {
        Remove();
        return true;
    }
    kill(pid, SIGKILL);
    bool gone = WaitGone(pid, kEndWaitMs);
    if (gone) {
        Remove();
    }
    return gone;
}
