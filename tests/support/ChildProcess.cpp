/*
 * Runs a program in a forked child whose output goes to a file, and tracks it by pid_ and status_;
 * pid_ stays positive until the child is reaped. Running is the only place that reaps, with a
 * non-blocking waitpid, and Wait and Stop both go through it, so status_ holds the raw wait status
 * once the child has been seen to end. Runnable puts the emulator in front only when the program
 * and this test binary are built for the same machine.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "WaitUntil.h"

namespace {

// The machine an ELF file is built for (its e_machine), or -1.
int ElfMachine(const std::string& path)
{
    unsigned char header[20] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)) || memcmp(header, "\x7f" "ELF", 4) != 0) {
        return -1;
    }
    // header[5] is the ELF data encoding: 2 means big-endian, so bytes 18 and 19 are read high
    // byte first; otherwise low byte first. For example, little-endian bytes 3E 00 give 0x003E.
    return header[5] == 2 ? (header[18] << 8 | header[19]) : (header[19] << 8 | header[18]);
}

}  // namespace

std::vector<std::string> ChildProcess::Runnable(const std::vector<std::string>& argv)
{
    const char* emulator = getenv("ZARNI_EMULATOR");
    // A bare name looked up on PATH cannot be opened here, so it gives -1, differs from this ELF
    // binary and runs as it is.
    if (!emulator || !*emulator || ElfMachine(argv[0]) != ElfMachine("/proc/self/exe")) {
        return argv;
    }
    std::vector<std::string> emulated{emulator};
    emulated.insert(emulated.end(), argv.begin(), argv.end());
    return emulated;
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& output_file,
                         const std::vector<std::string>& env_extra)
{
    // A second Start while a child is still tracked is refused.
    if (argv.empty() || pid_ > 0) {
        return false;
    }
    const std::vector<std::string> command = Runnable(argv);
    std::vector<char*> args;
    for (const auto& a : command) {
        // These pointers point into command, which stays alive through the fork and the exec.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // This runs in the child. The output file is appended to, so several starts on one file
        // add up; if it cannot be opened, the child keeps the parent's output.
        int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        for (const auto& e : env_extra) {
            // putenv keeps the pointer into e, which is this child's copy of the parent's memory
            // and lives until exec replaces it.
            putenv(const_cast<char*>(e.c_str()));
        }
        // The child leads its own process group, so Stop can signal the whole group with -pid_.
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Exit code 127 is reached only when exec fails.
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
    // The direct kill still reaches a child stopped so early that setpgid has not run yet and the
    // group does not exist.
    kill(pid_, SIGTERM);
    // Wait returns -1 on timeout. The pid_ check skips SIGKILL when the child was reaped in the
    // meantime.
    if (Wait(grace_ms) == -1 && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        Wait(5000);
    }
}
