/*
 * Starts a program with posix_spawnp, optionally collects its standard output through a pipe, and
 * waits for it to end. SpawnSetup and Pipe own the spawn attributes and the pipe descriptors, and
 * release them on every return path. run() and cancel() share running_ and cancelled_ under
 * mutex_. run publishes the child's pid after spawning, and clears it once the child has exited
 * but before reaping it, so cancel() from another thread never signals a reused pid. After
 * cancel(), every later run() returns an Outcome with started false.
 */
#include "ChildRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        // The adapter ignores SIGPIPE; the programs it runs must not inherit that.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t none;
        sigemptyset(&none);
        // SETSIGDEF resets only the signals in defaults, here SIGPIPE. SETSIGMASK replaces the
        // calling thread's mask, so the child starts with no signal blocked.
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Public so that run() can add its file actions before spawning.
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

class Pipe {
public:
    // O_CLOEXEC keeps both ends out of the child. Only the dup2 copy onto standard output survives
    // exec, because dup2 clears the flag on the new descriptor.
    Pipe() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return ok_; }
    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

private:
    // Setting fd to -1 lets closeWrite() in run() and the destructor both run without closing a
    // descriptor twice.
    static void closeFd(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// Reads until end of file or an error and appends at most cap bytes in all. It keeps draining past
// the cap so the child never blocks on a full pipe. Example: with cap 10, reads of 8 then 5 bytes
// give room 2, so 2 bytes are appended and outputCut is set; later reads append nothing.
void ReadAll(int fd, size_t cap, ChildRunner::Outcome& outcome)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        size_t room = cap - outcome.output.size();
        if (static_cast<size_t>(n) > room) {
            outcome.outputCut = true;
        }
        outcome.output.append(buf, std::min(room, static_cast<size_t>(n)));
    }
}

} // namespace

ChildRunner::Outcome ChildRunner::run(const std::vector<std::string>& argv, bool capture, size_t maxOutput)
{
    Outcome outcome;
    if (argv.empty()) {
        return outcome;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) {
            return outcome;
        }
    }
    // The pointers point into argv's strings and stay valid while argv lives. posix_spawnp needs
    // the trailing null.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    SpawnSetup setup;
    Pipe out;
    if (!out.ok()) {
        return outcome;
    }
    if (capture) {
        posix_spawn_file_actions_adddup2(&setup.actions_, out.writeFd(), STDOUT_FILENO);
    } else {
        // Output that is not captured goes to /dev/null rather than the adapter's own standard
        // output.
        posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // On a spawn failure the Outcome keeps started false and exitStatus -1.
    if (posix_spawnp(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), environ) != 0) {
        return outcome;
    }
    outcome.started = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = pid;
        // cancel() may have run between the first check and the spawn. Checking again under the
        // lock, after publishing the pid, catches that case.
        if (cancelled_) {
            kill(pid, SIGTERM);
        }
    }
    // The child now holds the only other write end. Without this close, the read would never see
    // end of file.
    out.closeWrite();
    if (capture) {
        ReadAll(out.readFd(), maxOutput, outcome);
    }
    // The child stays a zombie until running_ is cleared, so that cancel()
    // can never signal a process that took over its id.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its pid cannot be reused yet.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = -1;
    }
    int status = 0;
    // This call reaps the child and fills status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    }
    return outcome;
}

void ChildRunner::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (running_ > 0) {
        kill(running_, SIGTERM);
    }
}
