#pragma once

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>

// Ends the reactor's loop on SIGTERM or SIGINT, or when a fatal condition
// asks for it from any thread, so that the main thread stops everything in
// order. The signal handler only writes to a pipe.
class ProcessStopper : public ACE_Event_Handler {
public:
    static ProcessStopper& instance();

    // Creates the pipe, registers it with the reactor and installs the
    // signal handlers. 0 or -1.
    int open(ACE_Reactor* reactor);
    void close();
    // Async-signal-safe.
    static void requestStop(int exitStatus);
    int exitStatus() const { return exitStatus_; }
    bool stopSeen() const { return stopSeen_; }

    ACE_HANDLE get_handle() const override;
    int handle_input(ACE_HANDLE fd) override;

private:
    ProcessStopper() = default;

    int exitStatus_ = 0;
    bool stopSeen_ = false;
};
