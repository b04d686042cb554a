// tarvomelora: the hub adapter, a protocol plug-in of the gateway.
#include <ace/Init_ACE.h>
#include <ace/Process_Mutex.h>
#include <ace/Reactor.h>
#include <malloc.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "AdapterOptions.h"
#include "DebugServer.h"
#include "LSC_Logger.h"
#include "MQ_CCU_Adapter.h"
#include "MQ_CCU_Config.h"
#include "ProcessStopper.h"
#include "QN_ToolKit.h"

namespace {

// Reported in the start-up log.
constexpr int kVersion = 1051;
constexpr int kCloudBrokerTlsPort = 8883;

// Calls ACE::fini only when ACE::init succeeded. Every return from main after construction
// therefore shuts the runtime down.
class AceRuntime {
public:
    AceRuntime() : ok_(ACE::init() != -1) {}
    ~AceRuntime()
    {
        if (ok_) {
            ACE::fini();
        }
    }
    AceRuntime(const AceRuntime&) = delete;
    AceRuntime& operator=(const AceRuntime&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// One adapter per box; an adapter under another root is another box.
std::string LockName(const AdapterOptions& options) { return "tarvomelora" + options.root; }

// A signal that interrupts the reactor's wait ends its loop early; its stop
// request is then still in the pipe, so the loop is entered again to read it.
int RunReactor(ACE_Reactor* reactor, ProcessStopper& stopper)
{
    for (;;) {
        int rc = reactor->run_reactor_event_loop();
        if (stopper.stopSeen()) {
            return stopper.exitStatus();
        }
        if (rc == -1 && errno != EINTR) {
            LSC_ERROR("reactor event loop failed, errno %d.\n", errno);
            return 1;
        }
    }
}

int Run(const AdapterOptions& options)
{
    // The name depends on the root, so only adapters with the same root contend; tryacquire does
    // not wait.
    ACE_Process_Mutex lock(LockName(options).c_str(), nullptr, 0644);
    if (lock.tryacquire() != 0) {
        // EBUSY or EAGAIN means another process holds the lock. Any other errno is a failure of
        // the lock itself.
        if (errno == EBUSY || errno == EAGAIN) {
            LSC_ERROR("The same process is running.current process will abort.\n");
        } else {
            LSC_ERROR("cannot take the process lock, errno %d.\n", errno);
        }
        return -1;
    }
    LSC_INFO("tarvo melora Starting...Version:%d \n", kVersion);
    LSC_INFO("build date:%s time:%s\n", __DATE__, __TIME__);
    LSC_INFO("tarvomelora acquired.\n");

    // The configuration is loaded before the stopper and the adapter, so a bad file ends the run
    // before anything starts.
    if (MQ_CCU_Config::instance().open(options.configFile()) != 0) {
        LSC_ERROR("load config failed.\n");
        lock.release();
        return 1;
    }
    ACE_Reactor* reactor = ACE_Reactor::instance();
    ProcessStopper& stopper = ProcessStopper::instance();
    if (stopper.open(reactor) != 0) {
        LSC_ERROR("cannot watch the stop signals.\n");
        lock.release();
        return 1;
    }
    int status = 1;
    {
        // Scoped so the adapter is destroyed before the stopper is closed and the lock released.
        MQ_CCU_Adapter adapter(options);
        if (adapter.open() != 0) {
            LSC_ERROR("mqtt init failed.\n");
        } else {
            // Declared inside this block, so it is destroyed, and its thread stopped, before
            // adapter.close(). It keeps a reference to the adapter's SDK.
            std::unique_ptr<DebugServer> debug;
            if (options.debug) {
                debug = std::make_unique<DebugServer>(
                    adapter.mqttSdk(), options.brokerUri(),
                    "ssl://" + options.brokerHost + ":" + std::to_string(kCloudBrokerTlsPort));
                // A failed open is logged inside, and the adapter runs on without the debug port.
                debug->open(options.debugPort);
            }
            status = RunReactor(reactor, stopper);
        }
        // Runs whether or not open() succeeded.
        adapter.close();
    }
    stopper.close();
    lock.release();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // One malloc arena per thread costs more resident memory on the box than
    // the contention it saves.
    mallopt(M_ARENA_MAX, 2);
    AdapterOptions options;
    std::string error;
    // Options are parsed before ACE starts, so -v exits with 0 and a usage error with 2 without
    // touching it.
    switch (options.parse(argc, argv, error)) {
    case AdapterOptions::Action::kVersion:
        return 0;
    case AdapterOptions::Action::kUsageError:
        std::fprintf(stderr, "%s\n%s", error.c_str(), AdapterOptions::usage());
        return 2;
    case AdapterOptions::Action::kRun:
        break;
    }
    AceRuntime ace;
    if (!ace.ok()) {
        // The logger is not open yet, so this writes the same line layout as LSC_ERROR directly.
        ACE_ERROR((LM_ERROR, "ERROR   %P %t %D %N:%l# Init ACE failed.\n"));
        return -1;
    }
    // A write to a closed peer then fails with EPIPE instead of ending the process. ChildRunner
    // restores the default for its children.
    signal(SIGPIPE, SIG_IGN);
    // Must run here on the main thread, which it records as the thread asked for its stack.
    QN_ToolKit::SetCoredumpMsgDump();
    // Level "D" lets every level through.
    if (LSC_Logger::open("tarvomelora", "D") != 0) {
        LSC_ERROR("Init lsc logger failed.\n");
        return 1;
    }
    int status = Run(options);
    LSC_NOTICE("Process Exit!\n");
    return status;
}
