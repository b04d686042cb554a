#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The automation thread: runs posted jobs one at a time, in posting order.
// The trigger engine's requests and every message to the engine go through
// it, so that the broker's callback thread never runs an automation and the
// engine hears about changes in the order they were made.
//
// The queue is bounded in jobs and in the bytes the jobs carry (what the
// poster says a job holds): anyone on the local broker can make work for
// it, and a hub has little memory. A job past either bound is dropped; the
// drops of one burst (from the first drop until the queue has drained) are
// logged once when it starts and counted once when it ends.
//
// Post, WaitIdle and Stop are safe from any thread; Post takes only the
// queue's own lock, so it may be called under other locks. A job must not
// call Stop or WaitIdle.
class AutomationWorker {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t jobs;
        size_t bytes;
    };

    AutomationWorker(std::string name, Limits limits);
    ~AutomationWorker();
    AutomationWorker(const AutomationWorker&) = delete;
    AutomationWorker& operator=(const AutomationWorker&) = delete;

    void Start();
    // Runs what is queued, then ends and joins the thread. Jobs posted
    // afterwards, and jobs whose time has not come, are dropped.
    void Stop();
    // False when the worker is stopped or the queue is full (the job is
    // dropped).
    bool Post(std::function<void()> job, size_t bytes = 0);
    // As Post, but the job joins the end of the queue only at due (at once
    // when that has come).
    bool PostAt(Clock::time_point due, std::function<void()> job, size_t bytes = 0);
    // Until every job posted before the call has run, timed ones included.
    void WaitIdle();
    // Jobs waiting to start, timed ones included.
    size_t Pending();

private:
    struct Job {
        std::function<void()> run;
        size_t bytes;
    };

    void Run();
    // Caller holds mutex_.
    bool Admit(size_t bytes);
    void PromoteDue();
    bool Empty() const { return jobs_.empty() && timed_.empty(); }
    void NoteDrained();

    std::string name_;
    Limits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    std::multimap<Clock::time_point, Job> timed_;
    size_t queued_bytes_ = 0;
    size_t dropped_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread thread_;
};
