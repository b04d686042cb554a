#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "XLock.h"

// Base of an object that runs one or two worker loops. Each loop calls its
// body again and again while the loop runs; a body paces itself with
// WaitFor(), which returns at once when the loop is stopped or woken, so a
// stop never waits for a sleep to run out. A body that returns -1 ends its
// loop.
//
// Stopping from another thread joins the loop's thread. A body may also stop
// its own loop, or destroy its own object: the thread is then never joined by
// itself; it ends as soon as the body returns, because after each pass the
// thread reads only the loop's shared run state (kept alive by the thread
// itself), never the object. A body that destroyed its object must not touch
// the object afterwards.
//
// A derived class must stop its loops in its own destructor: the loops call
// its virtual bodies, which are gone by the time this base destructor runs.
//
// Each loop's thread carries the name its class gives it, so that top -H
// and /proc/<pid>/task/*/comm tell the threads apart; the thread takes it
// before the body first runs.
class ThreadClient {
public:
    // What the system keeps of a thread name; a longer one is cut.
    static constexpr size_t kMaxThreadNameLength = 15;

    // A class that runs one loop only leaves the other's name empty; a loop
    // without a name keeps the name of the thread that started it.
    explicit ThreadClient(std::string first_loop_name, std::string second_loop_name = "");
    virtual ~ThreadClient();
    ThreadClient(const ThreadClient&) = delete;
    ThreadClient& operator=(const ThreadClient&) = delete;

    virtual int OnThreadRun() = 0;
    virtual int OnThreadRunSecond() = 0;

    void StartThreadClient();
    void StopThreadClient();
    void StartSecondThreadClient();
    void StopSecondThreadClient();

    // The program's own prefix for the shared threads of common/, whose
    // names begin with kSharedNamePrefix: "rilo" turns "qhb-http" into
    // "rilo-http". Set once at start, before any loop starts.
    static constexpr const char* kSharedNamePrefix = "qhb-";
    static void SetThreadNamePrefix(const std::string& prefix);
    // The name a loop named `name` takes under the current prefix.
    static std::string ThreadNameOf(const std::string& name);

    bool IsThreadClientRunning() const;
    bool IsSecondThreadClientRunning() const;

    // How often the loops' threads were woken inside WaitFor (by time-out,
    // Wake, stop or spuriously); an idle object should not add to it.
    uint64_t GetWakeupCount() const;

protected:
    // Sleeps up to ms milliseconds (for ever when ms < 0) or until the calling
    // loop is stopped or woken. True while the loop should go on. Only loop
    // bodies of this object may wait; any other caller gets false at once.
    bool WaitFor(int ms);
    // Ends the current or next WaitFor of both loops early.
    void Wake();
    // For a derived class that gives the second loop a role of its own;
    // taken at the loop's next start.
    void SetSecondLoopName(std::string name);

    // Free for derived classes to serialise their own work.
    XLock lock_;

private:
    struct LoopState;
    struct LoopTexts;
    struct Loop {
        std::string name;
        std::shared_ptr<LoopState> state;
        std::thread thread;
    };

    Loop& LoopOf(bool second) { return second ? second_ : first_; }
    void StartLoop(bool second);
    void StopLoop(bool second);
    bool IsLoopRunning(const Loop& loop) const;
    static const LoopTexts& Texts(bool second);
    static void RunLoop(ThreadClient* self, std::shared_ptr<LoopState> state, bool second);
    static void NameCurrentThread(const std::string& name);

    // The loop whose thread is running the caller, if any.
    static thread_local LoopState* current_loop_;

    mutable std::mutex control_mutex_;
    Loop first_;
    Loop second_;
};
