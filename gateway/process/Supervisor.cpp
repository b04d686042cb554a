/*
 * Runs the parent loop. Each round makes the FIFO and opens its read end, then forks a working
 * process that takes the single-instance lock and runs the gateway. The parent waits for it and
 * reads the one message it left, which decides between clearing databases, stopping for good or
 * simply restarting. After logging how the child ended, the parent holds the lock through the
 * pause, then drops it and the pipe so the next child can lock and open afresh. The daemon log
 * exists only between a child's end and the next fork.
 */
#include "Supervisor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "DatabaseReset.h"
#include "RunDirectory.h"
#include "XGateway.h"
#include "XLog.h"
#include "XLogFile.h"

namespace {

enum class MessageAction { kRestart, kClearAll, kStop, kFail };

struct PipeMessage {
    const char* text;
    const char* log_text; // null: nothing logged
    MessageAction action;
};

// Matched exactly against the whole pipe message; kRestart entries only log, since restarting is
// what the loop does anyway.
constexpr PipeMessage kMessages[] = {
    {"E_CONFIG_CLEARALL", "Stop Gateway for Reset, MSG is E_CONFIG_CLEARALL", MessageAction::kClearAll},
    {"E_CONFIG_MASTER", "Stop Gateway for checkout to master mode , MSG is E_CONFIG_MASTER", MessageAction::kRestart},
    {"E_CONFIG_SLAVE", "Stop Gateway for checkout to slave mode , MSG is E_CONFIG_SLAVE", MessageAction::kRestart},
    {"E_CONFIG_SINGLE", "Stop Gateway for checkout to single mode , MSG is E_CONFIG_SINGLE", MessageAction::kRestart},
    {"E_CONFIG_UPGRADE_STOP", "Stop Gateway for Upgrape, MSG is E_CONFIG_UPGRADE_STOP", MessageAction::kStop},
    {"E_STOP", nullptr, MessageAction::kStop},
    {XGateway::kStorageFailedMessage, "Stop Gateway: its database directory cannot be written, MSG is E_STORAGE_FAILED",
     MessageAction::kFail},
};

constexpr char kProcessExists[] = "Gateway process exists. application exit.\n";

Supervisor::ClearAllHook g_clear_all = [](const std::string& app_path, const std::string& config_path,
                                          const std::string& db_path) {
    DatabaseReset::ClearAll(app_path, config_path, db_path);
};
int g_restart_delay_ms = Supervisor::kRestartDelayMs;

} // namespace

void Supervisor::SetClearAllHook(ClearAllHook hook) { g_clear_all = std::move(hook); }

void Supervisor::SetRestartDelayMs(int delay_ms) { g_restart_delay_ms = delay_ms; }

Supervisor::Supervisor(const CommandLine& options)
    : options_(options), app_path_(CommandLine::DirectoryOf(options.RunPath()))
{
}

Supervisor::~Supervisor() { CloseLog(); }

void Supervisor::Run()
{
    XGateway::GetInstance();
    for (;;) {
        // The read end is open before the child exists, so the child's open
        // never waits and a child that never opens cannot stall us.
        OpenPipe();
        // Whatever stdio holds would otherwise be written twice.
        fflush(nullptr);
        pid_t child = fork();
        if (child < 0) {
            puts("fork error");
            Exit(1);
        }
        if (child == 0) {
            // The child never returns from RunWorkingProcess: it ends through exit.
            RunWorkingProcess();
        }
        int status = 0;
        if (WaitChild(child, status) < 0) {
            Exit(1);
        }
        // The read end is non-blocking, so a child that died without writing gives an empty
        // message, which matches no entry and leads to a plain restart.
        std::string message = pipe_.ReadMessage();
        OpenLog();
        HandleMessage(message);
        printf("Daemon process,  process id is %d\n", static_cast<int>(getpid()));
        LogChildEnd(status);
        // Taking the lock here detects another copy that started while the child was ending, and
        // it keeps new copies out during the pause.
        TakeLockForRestart();
        CloseLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(g_restart_delay_ms));
        // Released before the next fork: the child opens the lock file itself, and a lock still
        // held through the parent's descriptor would make the child see another copy and exit.
        lock_.SetProcessNotExists();
        pipe_.Close();
    }
}

void Supervisor::OpenPipe()
{
    if (!pipe_.Create()) {
        puts("Cannot create fifo file");
        Exit(1);
    }
    if (!pipe_.OpenForReading()) {
        puts("Open fifo file error");
        Exit(1);
    }
}

pid_t Supervisor::WaitChild(pid_t child, int& status)
{
    pid_t result;
    do {
        // Retries when a signal interrupts the wait; any other failure ends the supervisor.
        result = waitpid(child, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

void Supervisor::HandleMessage(const std::string& message)
{
    for (const PipeMessage& entry : kMessages) {
        if (message != entry.text) {
            continue;
        }
        if (entry.log_text) {
            XLOG_INFO("%s", entry.log_text);
        }
        if (entry.action == MessageAction::kClearAll) {
            ClearAll();
        } else if (entry.action == MessageAction::kStop) {
            Exit(0);
        } else if (entry.action == MessageAction::kFail) {
            fputs("Gateway database directory cannot be written. application exit.\n", stderr);
            Exit(1);
        }
        return;
    }
}

void Supervisor::ClearAll()
{
    XLOG_INFO("Reset Gateway, DropDBAndTables...");
    // With neither an application directory nor a -d path there is nothing to locate, so the reset
    // is skipped after the first log line.
    if (app_path_.empty() && options_.db_path().empty()) {
        return;
    }
    XLOG_INFO("app dir:%s", app_path_.c_str());
    if (!g_clear_all) {
        XLOG_WARN("no database reset configured, databases kept");
        return;
    }
    g_clear_all(app_path_, options_.config_path(), options_.db_path());
}

void Supervisor::LogChildEnd(int status)
{
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        XLOG_INFO("child exited normal exit status=%d", code);
        // 100 and 101 are the exit codes XGateway gives for the clear-all and upgrade-stop
        // requests.
        if (code == 100 || code == 101) {
            XLOG_INFO("Gateway Process exit for Upgrape, exit code: %d", code);
        }
    } else if (WIFSIGNALED(status)) {
        XLOG_ERROR("stderrchild exited abnormal signal number=%d\n", WTERMSIG(status));
    }
}

void Supervisor::TakeLockForRestart()
{
    if (lock_.IsProcessExists()) {
        fputs(kProcessExists, stderr);
        Exit(0);
    }
    if (!lock_.held()) {
        Exit(1);
    }
}

void Supervisor::RunWorkingProcess()
{
    pipe_.Close();
    // The parent released its lock before forking, so this locks through the child's own
    // descriptor. Plain exit is used here because the child has no daemon log open.
    if (lock_.IsProcessExists()) {
        fputs(kProcessExists, stderr);
        exit(1);
    }
    if (!lock_.held()) {
        exit(1);
    }
    SupervisorPipe pipe;
    if (!pipe.Create()) {
        puts("Cannot create fifo file");
        exit(1);
    }
    // Opened non-blocking, this succeeds only because the parent already holds the read end open.
    if (!pipe.OpenForWriting()) {
        puts("Open fifo file error");
        exit(1);
    }
    XGateway* gateway = XGateway::GetInstance();
    gateway->SetPipe(std::move(pipe));
    if (!gateway->AttachDriverThread() || gateway->Start(options_) != 0) {
        FinishWorkingProcess(1);
    }
    // RunServiceLoop never returns, so the console loop runs only with the console option.
    if (!options_.console()) {
        gateway->RunServiceLoop();
    }
    gateway->RunConsoleLoop();
    FinishWorkingProcess(0);
}

void Supervisor::FinishWorkingProcess(int status)
{
    XGateway* gateway = XGateway::GetInstance();
    gateway->Stop();
    gateway->Uninit();
    XGateway::FreeInstance();
    lock_.SetProcessNotExists();
    fflush(nullptr);
    exit(status);
}

void Supervisor::OpenLog()
{
    log_file_ = std::make_unique<XLogFile>(RunDirectory::Path(), "zarni_daemon.log");
    log_ = std::make_unique<XLog>();
    log_->SetLogLevel(XLOG_LEVEL_DEBUG);
    g_lpFuncOnLogCallbackPtr = OnMainLogCallback_;
    g_log_instance_ = log_.get();
}

void Supervisor::CloseLog()
{
    // The globals are cleared only while they still point at this log, so a log installed
    // elsewhere is left alone.
    if (g_log_instance_ == log_.get()) {
        g_log_instance_ = nullptr;
        g_lpFuncOnLogCallbackPtr = nullptr;
    }
    log_.reset();
    log_file_.reset();
}

void Supervisor::Exit(int status)
{
    CloseLog();
    fflush(nullptr);
    exit(status);
}
