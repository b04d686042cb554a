#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "ProcessLock.h"
#include "SupervisorPipe.h"

class XLog;
class XLogFile;

// The parent process of qhb: forks the working process, waits for it to
// end, acts on the message it left in the pipe (clear the databases, or stop
// for good) and starts a new one after a pause.
class Supervisor {
public:
    // Clears the gateway's databases after "E_CONFIG_CLEARALL".
    // app_path: the application directory (the directory part of -a, else
    // of argv[0]); config_path and db_path: the -c and -d options, empty when
    // not given. By default the databases are found as the working process
    // finds them (-d, else DBPath of settings.ini, else under app_path).
    using ClearAllHook = std::function<void(const std::string& app_path, const std::string& config_path,
                                            const std::string& db_path)>;

    static constexpr int kRestartDelayMs = 2000;

    static void SetClearAllHook(ClearAllHook hook);
    static void SetRestartDelayMs(int delay_ms);

    explicit Supervisor(const CommandLine& options);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // process_main: loops until a stop message or another copy ends it.
    [[noreturn]] void Run();

private:
    [[noreturn]] void RunWorkingProcess();
    [[noreturn]] void FinishWorkingProcess(int status);
    void OpenPipe();
    pid_t WaitChild(pid_t child, int& status);
    void HandleMessage(const std::string& message);
    void ClearAll();
    void LogChildEnd(int status);
    void TakeLockForRestart();
    void OpenLog();
    void CloseLog();
    [[noreturn]] void Exit(int status);

    CommandLine options_;
    std::string app_path_;
    ProcessLock lock_;
    SupervisorPipe pipe_;
    std::unique_ptr<XLogFile> log_file_;
    std::unique_ptr<XLog> log_;
};
