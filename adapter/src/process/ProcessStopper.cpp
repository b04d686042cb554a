/*
 * Turns SIGTERM, SIGINT and stop requests from any thread into one byte on a nonblocking pipe
 * whose read end the reactor watches, so the reactor thread ends its own event loop. open creates
 * the pipe and registers it before installing the handlers. requestStop writes the exit status as
 * that byte, and handle_input keeps only the first status it reads. close restores default signal
 * handling, removes the handler and closes both ends.
 */
#include "ProcessStopper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LSC_Logger.h"

namespace {

int g_pipe[2] = {-1, -1};

void OnStopSignal(int /*sig*/)
{
    // write in requestStop may change errno, and the interrupted code can read errno after the
    // handler returns, so it is put back.
    int saved = errno;
    ProcessStopper::requestStop(0);
    errno = saved;
}

} // namespace

ProcessStopper& ProcessStopper::instance()
{
    static ProcessStopper stopper;
    return stopper;
}

int ProcessStopper::open(ACE_Reactor* reactor)
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    this->reactor(reactor);
    if (reactor->register_handler(this, ACE_Event_Handler::READ_MASK) == -1) {
        return -1;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return 0;
}

void ProcessStopper::close()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (reactor() != nullptr) {
        reactor()->remove_handler(this, ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
    }
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void ProcessStopper::requestStop(int exitStatus)
{
    // Only one byte travels, so the status is cut to 0..255; for example 256 arrives as 0.
    unsigned char code = static_cast<unsigned char>(exitStatus);
    if (g_pipe[1] >= 0) {
        ssize_t n = write(g_pipe[1], &code, 1);
        (void)n;
    }
}

ACE_HANDLE ProcessStopper::get_handle() const { return g_pipe[0]; }

int ProcessStopper::handle_input(ACE_HANDLE fd)
{
    unsigned char codes[16];
    ssize_t n = read(fd, codes, sizeof(codes));
    // Later bytes, such as a second signal, are read and ignored, so the loop is ended once and
    // the first status stands.
    if (n > 0 && !stopSeen_) {
        stopSeen_ = true;
        exitStatus_ = codes[0];
        LSC_NOTICE("stop requested, exit status %d.\n", exitStatus_);
        reactor()->end_reactor_event_loop();
    }
    return 0;
}
