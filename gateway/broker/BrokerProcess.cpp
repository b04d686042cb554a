/*
 * Starts a program as a child whose standard output and error come back through one pipe, reads
 * that output line by line, and reaps the child. Start builds every text and pointer the child
 * needs before forking; the child, in RunChild, changes account, asks to die with its parent,
 * resets signals, wires its descriptors and execs. The parent keeps the read end in output_fd_,
 * where ReadLine and TakeLine cut lines out of pending_. WaitExit clears pid_ and reaps under the
 * same mutex that Signal holds while it kills, and WaitReaped sleeps on reaped_ until pid_ is
 * cleared.
 */
#include "BrokerProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Descriptors above the standard three that a child closes before exec, when
// it cannot close them all at once.
constexpr int kMaxDescriptorScan = 65536;

// Tries close_range first. When that is not built in or fails, it closes each number from first up
// to the soft RLIMIT_NOFILE, capped at kMaxDescriptorScan: with a limit of 1024 it closes 3
// through 1023.
void CloseDescriptorsFrom(int first)
{
#ifdef SYS_close_range
    // The upper bound ~0U covers every descriptor number from first upward.
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    struct rlimit limit;
    int last = kMaxDescriptorScan;
    // The limit can only lower the bound; a higher or unreadable limit keeps the bound at 65536.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(kMaxDescriptorScan)) {
        last = static_cast<int>(limit.rlim_cur);
    }
    for (int fd = first; fd < last; ++fd) {
        close(fd);
    }
}

} // namespace

// SIGKILL cannot be caught, so the blocking waitpid returns once the child is dead. Reaping here
// leaves no zombie behind.
BrokerProcess::~BrokerProcess()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    CloseOutput();
}

// Also drops any partial line, so that nothing left from an earlier child appears before the next
// child's output.
void BrokerProcess::CloseOutput()
{
    if (output_fd_ >= 0) {
        close(output_fd_);
        output_fd_ = -1;
    }
    pending_.clear();
}

// Between fork and exec only async-signal-safe calls are allowed: all the
// texts were made before the fork.
void BrokerProcess::RunChild(const std::vector<char*>& argv, int output_fd, int null_fd, pid_t parent,
                             const std::optional<Account>& account, const std::string& exec_error)
{
    // The order is groups, then gid, then uid, because a process that has left root can no longer
    // change its groups. A failure is written to the pipe so the reader sees why, and the child
    // exits with 126.
    if (account && (setgroups(1, &account->gid) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0)) {
        ssize_t ignored = write(output_fd, exec_error.data(), exec_error.size());
        (void)ignored;
        _exit(126);
    }
    // The broker must not outlive qhb, even when qhb is killed outright; a
    // parent already gone before the signal was asked for is seen here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // parent was taken before the fork. If qhb died before prctl, the child has a new parent and
    // must not go on unwatched.
    if (getppid() != parent) {
        _exit(126);
    }
    // Its own process group: a Ctrl-C on qhb's console is qhb's to handle.
    setpgid(0, 0);
    // The signal mask survives both fork and exec, and signals set to be ignored stay ignored
    // after exec, so both are reset to give the program default behaviour.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGCHLD}) {
        signal(sig, SIG_DFL);
    }
    // dup2 clears close-on-exec on the copies, so only standard input, output and error outlive
    // execv. The O_CLOEXEC originals close at exec.
    dup2(null_fd, STDIN_FILENO);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    CloseDescriptorsFrom(STDERR_FILENO + 1);
    // execv returns only on failure. By then standard error is the pipe.
    execv(argv[0], argv.data());
    ssize_t ignored = write(STDERR_FILENO, exec_error.data(), exec_error.size());
    (void)ignored;
    _exit(127);
}

// Refuses when argv is empty or a child is still unreaped. On any failure no descriptor is left
// open.
bool BrokerProcess::Start(const std::vector<std::string>& argv, std::string& error,
                          const std::optional<Account>& account)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (argv.empty() || pid_ > 0) {
        error = argv.empty() ? "no program" : "already running";
        return false;
    }
    // The pointers point into the caller's strings. The forked child has its own copy of this
    // memory, so they stay valid there until exec.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::string exec_error = "Error: cannot run " + argv[0] + "\n";

    // Both descriptors are close-on-exec, so a program that another thread starts at the same
    // moment does not inherit them.
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int pipe_fds[2];
    if (null_fd < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("no pipe: ") + strerror(errno);
        if (null_fd >= 0) {
            close(null_fd);
        }
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(args, pipe_fds[1], null_fd, parent, account, exec_error);
    }
    // errno is saved because the close calls below may change it.
    int fork_errno = errno;
    // The parent drops the write end. Reads then see end of file once the child and its program
    // have closed their copies.
    close(pipe_fds[1]);
    close(null_fd);
    if (pid < 0) {
        close(pipe_fds[0]);
        error = std::string("fork failed: ") + strerror(fork_errno);
        return false;
    }
    // The old output is closed only once a new child exists. A failed Start leaves the earlier
    // state alone.
    CloseOutput();
    pid_ = pid;
    output_fd_ = pipe_fds[0];
    return true;
}

// With pending_ "ab\ncd" this yields "ab" and leaves "cd". Without a newline, nothing is taken
// until 4096 bytes are waiting: 5000 such bytes give a 4096-byte piece and leave 904.
bool BrokerProcess::TakeLine(std::string& line)
{
    size_t end = pending_.find('\n');
    if (end == std::string::npos) {
        if (pending_.size() < kMaxLineLength) {
            return false;
        }
        end = kMaxLineLength;
        line = pending_.substr(0, end);
        pending_.erase(0, end);
        return true;
    }
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
}

// Buffered lines come before any wait. The time left is worked out again on each pass, so
// interrupted polls and partial reads do not stretch the wait: with 100 ms, after 60 ms spent on a
// partial read, the next poll waits 40 ms.
BrokerProcess::ReadResult BrokerProcess::ReadLine(std::string& line, int timeout_ms)
{
    // The clamp only keeps the deadline sane. With a negative timeout the deadline is never used
    // and poll waits with -1.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (TakeLine(line)) {
            return ReadResult::kLine;
        }
        if (output_fd_ < 0) {
            return ReadResult::kEnd;
        }
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return ReadResult::kTimeout;
            }
            wait_ms = static_cast<int>(left.count());
        }
        pollfd entry = {output_fd_, POLLIN, 0};
        int ready = poll(&entry, 1, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return ReadResult::kTimeout;
        }
        char buffer[1024];
        ssize_t count = read(output_fd_, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 means end of file, once every write end is closed; a read error ends the
        // output the same way. A trailing partial line is returned first, and the next call gets
        // kEnd.
        if (count <= 0) {
            // The last words of the child come out even without a newline.
            close(output_fd_);
            output_fd_ = -1;
            if (!pending_.empty()) {
                line.swap(pending_);
                pending_.clear();
                return ReadResult::kLine;
            }
            return ReadResult::kEnd;
        }
        pending_.append(buffer, static_cast<size_t>(count));
    }
}

// Waits outside the lock, so Signal can still run while the child lives. The unreaped zombie keeps
// the pid taken until waitpid below, which reaps it and clears pid_ under the mutex in a single
// step. Returns -1 when there is no child.
int BrokerProcess::WaitExit()
{
    pid_t pid;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pid = pid_;
    }
    if (pid <= 0) {
        return -1;
    }
    // Waited for without reaping, so that the process id stays taken while
    // other threads may still signal it.
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    // WNOWAIT leaves the child waitable for the waitpid that follows.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = -1;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        CloseOutput();
    }
    // The waiters' predicate is pid_ <= 0, which was set under the lock above.
    reaped_.notify_all();
    return status;
}

int BrokerProcess::Signal(int sig)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (pid_ <= 0) {
        return -1;
    }
    return kill(pid_, sig);
}

// Returns true at once when no child is held, and false on timeout. The predicate guards against
// spurious wakeups.
bool BrokerProcess::WaitReaped(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return reaped_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return pid_ <= 0; });
}

pid_t BrokerProcess::pid()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pid_;
}
