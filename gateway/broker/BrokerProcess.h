#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A program run as a child, with its standard output and error coming back
// through a pipe, line by line. One thread starts it, reads it and reaps it;
// any thread may signal it. A child is signalled only while it has not been
// reaped, so a signal can never reach another process that was given the
// same process id. The child is killed when the thread that started it ends,
// even when the whole process is killed outright.
class BrokerProcess {
public:
    enum class ReadResult { kLine, kTimeout, kEnd };

    // The user and group a child started by root runs as. Changing them
    // clears the signal that ends the child with its parent, so the child
    // changes them itself before it asks for that signal, rather than let
    // the program drop its privileges after exec.
    struct Account {
        uid_t uid;
        gid_t gid;
    };

    static constexpr size_t kMaxLineLength = 4096;

    BrokerProcess() = default;
    // Kills and reaps a child that is still there.
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Runs argv[0] (a path, not looked up) with the arguments as given; no
    // shell is involved. False with the reason when no child could be made;
    // a program that cannot be run says so on its output and ends.
    bool Start(const std::vector<std::string>& argv, std::string& error,
               const std::optional<Account>& account = std::nullopt);
    // The next line of output (longer lines come in pieces), waiting at most
    // timeout_ms, for ever when negative.
    ReadResult ReadLine(std::string& line, int timeout_ms);
    // Waits for the child to end and reaps it; its wait status.
    int WaitExit();
    // 0 when sent, -1 when there is no child to signal.
    int Signal(int sig);
    // Waits at most timeout_ms for the reaping; true once reaped.
    bool WaitReaped(int timeout_ms);
    pid_t pid();

private:
    static void RunChild(const std::vector<char*>& argv, int output_fd, int null_fd, pid_t parent,
                         const std::optional<Account>& account, const std::string& exec_error);
    bool TakeLine(std::string& line);
    void CloseOutput();

    // Guards the process id, the only state other threads reach.
    std::mutex mutex_;
    std::condition_variable reaped_;
    pid_t pid_ = -1;
    // The output belongs to the thread that starts, reads and reaps.
    int output_fd_ = -1;
    std::string pending_;
};
