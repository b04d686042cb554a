#pragma once

#include <signal.h>

#include <string>

#include "RiloProcessLock.h"

// The scene engine's application: options, single-instance lock, signals,
// configuration and logging, then the link to the gateway; the main thread
// then waits for SIGTERM or SIGINT and stops everything in order.
//
// main() constructs it on the stack and returns Start(); all of it runs on
// the main thread. SIGTERM and SIGINT are blocked in every thread and taken
// by the main thread with sigwait, so no handler runs on another thread.
class SepZarniApp {
public:
    static constexpr const char* kVersion = "V1.0.0.20200723.0";

    SepZarniApp() = default;
    SepZarniApp(const SepZarniApp&) = delete;
    SepZarniApp& operator=(const SepZarniApp&) = delete;

    // 0 after an ordered stop or an option that only prints (2 for --next
    // of neither a cron nor a scene); 1 when another instance runs; -1 when
    // start-up failed.
    int Start(int argc, char** argv);

    int InitInstance(int argc, char** argv);
    int InitConfig();
    // 0, or -1 when the file cannot be read or the interfaces cannot be listed.
    int LoadConf();
    int RegisterSignal();
    // SIGTERM and SIGINT blocked in the calling thread and every thread it
    // starts later; 0 or -1.
    int BlockStopSignals();
    // Stops the link, the scene controller, the HTTP service and the message
    // centre, in that order.
    void Stop();
    int ExitInstance();

    static void print_usage(const char* program);
    static void print_version();

private:
    enum OptionOutcome { kRun, kPrinted };
    OptionOutcome ReadOptions(int argc, char** argv);
    void WaitForStopSignal();

    // The database file named by the configuration, for the commands that
    // read it without starting the engine.
    std::string DatabaseFileOfConf();

    RiloProcessLock lock_;
    std::string conf_path_;
    std::string next_of_;
    int next_count_ = 0;
    int exit_code_ = 0;
    bool trace_ = false;
    std::string trace_of_;
    sigset_t stop_signals_{};
};
