#include "ThreadClient.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "XLog.h"

// Run state of one started loop. The loop's thread holds a reference of its
// own, so the state outlives the object when a body destroys its object.
struct ThreadClient::LoopState {
    LoopState(const ThreadClient* loop_owner, std::string loop_name) : owner(loop_owner), name(std::move(loop_name))
    {
    }

    bool IsRunning()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return running;
    }

    // Returns whether the loop was running before.
    bool SetRunning(bool value)
    {
        bool before;
        {
            std::lock_guard<std::mutex> guard(mutex);
            before = running;
            running = value;
        }
        cv.notify_all();
        return before;
    }

    void Wake()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            woken = true;
        }
        cv.notify_all();
    }

    // A wait of 0 only looks at the flags.
    bool Wait(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (ms < 0) {
            while (!Ready()) {
                cv.wait(lock);
                ++wakeups;
            }
        } else if (ms > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!Ready()) {
                bool timed_out = cv.wait_until(lock, deadline) == std::cv_status::timeout;
                ++wakeups;
                if (timed_out) {
                    break;
                }
            }
        }
        woken = false;
        return running;
    }

    bool Ready() const { return !running || woken; }

    const ThreadClient* const owner;
    const std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    bool running = true;
    bool woken = false;
    std::atomic<uint64_t> wakeups{0};
};

struct ThreadClient::LoopTexts {
    const char* started;
    const char* already_started;
    const char* try_stop;
    const char* stopped;
    const char* already_stopped;
};

thread_local ThreadClient::LoopState* ThreadClient::current_loop_ = nullptr;

const ThreadClient::LoopTexts& ThreadClient::Texts(bool second)
{
    static const LoopTexts first_texts = {
        "ThreadClient::StartThreadClient thread started.",
        "ThreadClient::StartThreadClient thread already started.",
        "Try stop Thread Client.",
        "Thread Client stopped.",
        "Thread Client already stopped. ",
    };
    static const LoopTexts second_texts = {
        "ThreadClient::StartSecondThreadClient thread started.",
        "ThreadClient::StartSecondThreadClient thread already started.",
        "Try stop Second Thread Client.",
        "Second Thread Client stopped.",
        "Second Thread Client already stopped. ",
    };
    return second ? second_texts : first_texts;
}

ThreadClient::ThreadClient(std::string first_loop_name, std::string second_loop_name)
{
    first_.name = std::move(first_loop_name);
    second_.name = std::move(second_loop_name);
}

ThreadClient::~ThreadClient()
{
    StopThreadClient();
    StopSecondThreadClient();
    // Only a loop destroying its own object leaves a handle behind: that
    // thread cannot join itself and ends on its own once its body returns.
    for (Loop* loop : {&first_, &second_}) {
        if (loop->thread.joinable()) {
            loop->thread.detach();
        }
    }
}

void ThreadClient::StartThreadClient() { StartLoop(false); }

void ThreadClient::StopThreadClient() { StopLoop(false); }

void ThreadClient::StartSecondThreadClient() { StartLoop(true); }

void ThreadClient::StopSecondThreadClient() { StopLoop(true); }

bool ThreadClient::IsThreadClientRunning() const { return IsLoopRunning(first_); }

bool ThreadClient::IsSecondThreadClientRunning() const { return IsLoopRunning(second_); }

bool ThreadClient::IsLoopRunning(const Loop& loop) const
{
    std::lock_guard<std::mutex> guard(control_mutex_);
    return loop.state && loop.state->IsRunning();
}

uint64_t ThreadClient::GetWakeupCount() const
{
    std::lock_guard<std::mutex> guard(control_mutex_);
    uint64_t count = 0;
    for (const Loop* loop : {&first_, &second_}) {
        if (loop->state) {
            count += loop->state->wakeups.load();
        }
    }
    return count;
}

void ThreadClient::StartLoop(bool second)
{
    Loop& loop = LoopOf(second);
    const LoopTexts& texts = Texts(second);
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(control_mutex_);
        if (loop.state && loop.state->IsRunning()) {
            XLOG_INFO("%s", texts.already_started);
            return;
        }
        // The previous thread of this loop has left its loop (stopped or
        // ended by its body) but may still be returning from the body.
        if (loop.thread.joinable()) {
            if (loop.thread.get_id() == std::this_thread::get_id()) {
                loop.thread.detach();
            } else {
                finished = std::move(loop.thread);
            }
        }
    }
    // Joined outside the lock: that body may itself be starting or stopping.
    if (finished.joinable()) {
        finished.join();
    }
    std::lock_guard<std::mutex> guard(control_mutex_);
    if (loop.thread.joinable()) {
        XLOG_INFO("%s", texts.already_started);
        return;
    }
    loop.state = std::make_shared<LoopState>(this, loop.name);
    loop.thread = std::thread(&ThreadClient::RunLoop, this, loop.state, second);
    XLOG_INFO("%s", texts.started);
}

void ThreadClient::StopLoop(bool second)
{
    Loop& loop = LoopOf(second);
    const LoopTexts& texts = Texts(second);
    XLOG_INFO("%s", texts.try_stop);
    bool was_running = false;
    std::thread to_join;
    {
        std::lock_guard<std::mutex> guard(control_mutex_);
        if (loop.state) {
            was_running = loop.state->SetRunning(false);
        }
        // A loop stopping itself keeps its handle: it cannot join itself, and
        // a later stop or start from elsewhere still joins it.
        if (loop.thread.joinable() && loop.thread.get_id() != std::this_thread::get_id()) {
            to_join = std::move(loop.thread);
        }
    }
    if (to_join.joinable()) {
        to_join.join();
    }
    XLOG_INFO("%s", was_running ? texts.stopped : texts.already_stopped);
}

void ThreadClient::RunLoop(ThreadClient* self, std::shared_ptr<LoopState> state, bool second)
{
    NameCurrentThread(state->name);
    current_loop_ = state.get();
    // The object is alive whenever the state says running: whoever destroys
    // it clears the flag first and, from another thread, joins this one.
    while (state->IsRunning()) {
        int result = second ? self->OnThreadRunSecond() : self->OnThreadRun();
        if (result == -1) {
            state->SetRunning(false);
        }
    }
    current_loop_ = nullptr;
}

bool ThreadClient::WaitFor(int ms)
{
    LoopState* state = current_loop_;
    if (!state || state->owner != this) {
        return false;
    }
    return state->Wait(ms);
}

void ThreadClient::Wake()
{
    std::lock_guard<std::mutex> guard(control_mutex_);
    for (Loop* loop : {&first_, &second_}) {
        if (loop->state) {
            loop->state->Wake();
        }
    }
}

void ThreadClient::SetSecondLoopName(std::string name)
{
    std::lock_guard<std::mutex> guard(control_mutex_);
    second_.name = std::move(name);
}

namespace {

std::mutex g_prefix_mutex;
std::string g_prefix;

}  // namespace

void ThreadClient::SetThreadNamePrefix(const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(g_prefix_mutex);
    g_prefix = prefix;
}

std::string ThreadClient::ThreadNameOf(const std::string& name)
{
    const std::string shared = kSharedNamePrefix;
    std::lock_guard<std::mutex> guard(g_prefix_mutex);
    if (g_prefix.empty() || name.compare(0, shared.size(), shared) != 0) {
        return name;
    }
    return g_prefix + "-" + name.substr(shared.size());
}

void ThreadClient::NameCurrentThread(const std::string& name)
{
    if (name.empty()) {
        return;
    }
    pthread_setname_np(pthread_self(), ThreadNameOf(name).substr(0, kMaxThreadNameLength).c_str());
}
