#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The automation thread: runs posted jobs one at a time, in posting order.
// The trigger engine's requests and every message to the engine go through
// it, so that the broker's callback thread never runs an automation and the
// engine hears about changes in the order they were made.
//
// Post, WaitIdle and Stop are safe from any thread; Post takes only the
// queue's own lock, so it may be called under other locks. A job must not
// call Stop or WaitIdle.
class AutomationWorker {
public:
    explicit AutomationWorker(std::string name);
    ~AutomationWorker();
    AutomationWorker(const AutomationWorker&) = delete;
    AutomationWorker& operator=(const AutomationWorker&) = delete;

    void Start();
    // Runs what is queued, then ends and joins the thread. Jobs posted
    // afterwards are dropped.
    void Stop();
    // False when the worker is stopped (the job is dropped).
    bool Post(std::function<void()> job);
    // Until every job posted before the call has run.
    void WaitIdle();

private:
    void Run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread thread_;
};
