/*
 * Helpers for the box's identity, text, time and crash reporting. The gateway id comes from
 * interface names gathered through if_nameindex and the text of /proc/net/dev. It is the hardware
 * address of the first eth interface that is not a loopback and has a non-zero address.
 * SetCoredumpMsgDump installs the crash handlers. On a fatal signal the crashing thread logs its
 * stack. When that thread is not the main thread, it sends SIGUSR1 to the main thread, which logs
 * its own stack and answers with SIGUSR2. The crashing thread waits up to a second for that
 * answer, then exits with 1.
 */
#include "QN_ToolKit.h"

#include <execinfo.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr int kMaxFrames = 20;
constexpr int kMainStackSignal = SIGUSR1;
constexpr int kMainStackDoneSignal = SIGUSR2;
constexpr int kMainStackWaitMs = 1000;
// Each of these goes to FenwarSegvHandler, so SIGHUP or SIGALRM also ends the process with a stack
// report.
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGALRM, SIGBUS,  SIGFPE,  SIGHUP,    SIGILL,  SIGIO,
                             SIGPWR,  SIGPROF, SIGQUIT, SIGTRAP, SIGSYS, SIGVTALRM, SIGXCPU, SIGXFSZ};

// Set by SetCoredumpMsgDump.
pthread_t g_mainThread;
// Set by the crashing thread before it signals the main thread, so MainStackHandler knows which
// thread to answer.
pthread_t g_askingThread;
// volatile sig_atomic_t because a signal handler writes it while WaitForMainStack's loop reads it.
volatile sig_atomic_t g_mainStackDone = 0;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

void LogStack(const char* file, int line)
{
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // backtrace_symbols can return null; each frame is then logged as "?".
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        syslog(LOG_ERR, "%ld %s(%d):%d %s.\n", ThreadId(), file, line, i,
               symbols != nullptr ? symbols[i] : "?");
    }
    free(symbols);
}

void MainStackHandler(int /*sig*/)
{
    syslog(LOG_ERR, "%ld %s(%d):Thread(%u) call stack:\n", ThreadId(), __FILE__, __LINE__,
           static_cast<unsigned>(ThreadId()));
    LogStack(__FILE__, __LINE__);
    pthread_kill(g_askingThread, kMainStackDoneSignal);
}

void MainStackDoneHandler(int /*sig*/) { g_mainStackDone = 1; }

void WaitForMainStack()
{
    // Checks every 10 ms for at most 1000 ms, which is 100 sleeps. If the main thread never
    // answers, the process still exits after that.
    for (int waited = 0; waited < kMainStackWaitMs && !g_mainStackDone; waited += 10) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void FenwarSegvHandler(int sig)
{
    // Restoring the default action first means a second fault of the same signal inside this
    // handler ends the process instead of re-entering it.
    signal(sig, SIG_DFL);
    const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGABRT ? "SIGABRT" : nullptr;
    if (name != nullptr) {
        syslog(LOG_ERR, "%ld %s(%d):Process received %s! Stack trace:\n", ThreadId(), __FILE__, __LINE__, name);
    } else {
        syslog(LOG_ERR, "%ld %s(%d):Process received %d! Stack trace:\n", ThreadId(), __FILE__, __LINE__, sig);
    }
    LogStack(__FILE__, __LINE__);
    // When the main thread itself crashed, its stack is the one just logged.
    if (pthread_equal(pthread_self(), g_mainThread)) {
        syslog(LOG_ERR, "%ld %s(%d):Main thread call stack as above.\n", ThreadId(), __FILE__, __LINE__);
    } else {
        g_askingThread = pthread_self();
        if (pthread_kill(g_mainThread, kMainStackSignal) == 0) {
            WaitForMainStack();
        }
    }
    // _exit ends the process with status 1 without running atexit handlers or destructors.
    _exit(1);
}

void Install(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

bool HasUsableAddress(int fd, const std::string& name, unsigned char mac[6])
{
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    // Copies at most IFNAMSIZ-1 characters; the memset leaves the terminator in place.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK) != 0) {
        return false;
    }
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
        return false;
    }
    std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    // An all-zero hardware address counts as unusable.
    return std::any_of(mac, mac + 6, [](unsigned char b) { return b != 0; });
}

std::vector<std::string> InterfaceNames()
{
    std::vector<std::string> names;
    if (struct if_nameindex* list = if_nameindex()) {
        // The list ends with an entry whose index is 0.
        for (struct if_nameindex* it = list; it->if_index != 0 && it->if_name != nullptr; ++it) {
            names.push_back(it->if_name);
        }
        if_freenameindex(list);
    }
    std::ifstream dev("/proc/net/dev");
    std::stringstream text;
    text << dev.rdbuf();
    // Names found only in /proc/net/dev are appended after the if_nameindex ones, and duplicates
    // are skipped. The if_nameindex order therefore decides first.
    for (const std::string& name : QN_ToolKit::ParseProcNetDevNames(text.str())) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

std::string QN_ToolKit::GetMacNoSpace(const unsigned char mac[6])
{
    char text[13];
    // Twelve hex digits plus the terminator fill the 13 bytes; bytes 0A 1B 2C 3D 4E 5F give
    // "0A1B2C3D4E5F".
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::vector<std::string> QN_ToolKit::ParseProcNetDevNames(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    for (int index = 0; std::getline(lines, line); ++index) {
        size_t colon = line.find(':');
        // The first two lines are headers. A line such as "  eth0: 1234 ..." yields "eth0" once
        // the leading blanks are erased.
        if (index < 2 || colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(" \t"));
        // Names of IFNAMSIZ characters or more are dropped, because they could not fit an ifreq.
        if (!name.empty() && name.size() < IFNAMSIZ) {
            names.push_back(name);
        }
    }
    return names;
}

std::string QN_ToolKit::FindGatewayId()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    std::string id;
    for (const std::string& name : InterfaceNames()) {
        unsigned char mac[6];
        // Matches "eth0" or "eth1". Names shorter than three characters never match.
        if (name.compare(0, 3, "eth") == 0 && HasUsableAddress(fd, name, mac)) {
            id = GetMacNoSpace(mac);
            break;
        }
    }
    close(fd);
    return id;
}

std::string QN_ToolKit::MacToSn(const std::string& mac)
{
    std::string sn;
    for (char c : mac) {
        if (c != ':') {
            // For example "a4:c1:38:0f:22:9e" becomes "A4C1380F229E".
            sn += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return sn;
}

std::vector<std::string> QN_ToolKit::Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // Empty pieces are kept: "a,,b" gives "a", "", "b", a trailing separator gives a last empty
    // piece, and "" gives one empty piece.
    for (size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

int64_t QN_ToolKit::NowMs()
{
    // Taken from the steady clock, so a value is only meaningful compared with another NowMs()
    // value, not with wall time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void QN_ToolKit::SetCoredumpMsgDump()
{
    g_mainThread = pthread_self();
    // The first backtrace loads its helper library; do it now, not in a handler.
    void* frames[1];
    backtrace(frames, 1);
    // The main-stack handlers go in before the fatal ones, so they are ready before any crash
    // handler can signal the main thread.
    Install(kMainStackSignal, &MainStackHandler);
    Install(kMainStackDoneSignal, &MainStackDoneHandler);
    for (int sig : kFatalSignals) {
        Install(sig, &FenwarSegvHandler);
    }
}
