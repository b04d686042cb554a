#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WaitUntil.h"

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& output_file,
                         const std::vector<std::string>& env_extra)
{
    if (argv.empty() || pid_ > 0) {
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        for (const auto& e : env_extra) {
            putenv(const_cast<char*>(e.c_str()));
        }
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    status_ = -1;
    return true;
}

int ChildProcess::Signal(int sig) { return pid_ > 0 ? kill(pid_, sig) : -1; }

bool ChildProcess::Running()
{
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

int ChildProcess::Wait(int timeout_ms)
{
    if (!WaitUntil([this] { return !Running(); }, timeout_ms, 10)) {
        return -1;
    }
    return status_;
}

void ChildProcess::Stop(int grace_ms)
{
    if (!Running()) {
        return;
    }
    // The child leads its own group, so helpers it started go with it.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (Wait(grace_ms) == -1 && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        Wait(5000);
    }
}
