/*
 * Runs posted jobs on a thread of its own, one at a time. Post appends to a FIFO deque. PostAt
 * keeps jobs not yet due in a multimap keyed by due time, and the thread moves each to the end of
 * the deque when it comes due. Every queue change happens under mutex_; wake_ wakes the thread,
 * and idle_ wakes WaitIdle callers. Start must come before any job is admitted, since Admit
 * refuses while the worker is not running.
 */
#include "AutomationWorker.h"

#include <pthread.h>

#include "ThreadClient.h"
#include "XLog.h"

AutomationWorker::AutomationWorker(std::string name, Limits limits) : name_(std::move(name)), limits_(limits) {}

AutomationWorker::~AutomationWorker() { Stop(); }

void AutomationWorker::Start()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    // The thread captures this, so the worker must outlive it; the destructor calls Stop, which
    // joins it.
    thread_ = std::thread([this] { Run(); });
}

void AutomationWorker::Stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_all();
    // The join happens without the lock, because Run needs the lock to drain the queue; queued
    // jobs have all run before the join returns.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    // Only timed jobs not yet due can remain here, and they are dropped; the counters reset so a
    // later Start begins fresh.
    jobs_.clear();
    timed_.clear();
    queued_bytes_ = 0;
    idle_.notify_all();
}

bool AutomationWorker::Post(std::function<void()> job, size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!Admit(bytes)) {
            return false;
        }
        jobs_.push_back({std::move(job), bytes});
    }
    wake_.notify_one();
    return true;
}

bool AutomationWorker::PostAt(Clock::time_point due, std::function<void()> job, size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!Admit(bytes)) {
            return false;
        }
        if (due <= Clock::now()) {
            jobs_.push_back({std::move(job), bytes});
        } else {
            timed_.emplace(due, Job{std::move(job), bytes});
        }
    }
    wake_.notify_one();
    return true;
}

bool AutomationWorker::Admit(size_t bytes)
{
    if (!running_ || stopping_) {
        return false;
    }
    // The bound is written as a subtraction so that a large bytes cannot overflow a sum;
    // queued_bytes_ never passes limits_.bytes. With a limit of 1000 and 900 bytes queued, a job
    // of 150 bytes is dropped.
    if (jobs_.size() + timed_.size() < limits_.jobs && bytes <= limits_.bytes - queued_bytes_) {
        queued_bytes_ += bytes;
        return true;
    }
    if (dropped_++ == 0) {
        XLOG_WARN("AutomationWorker %s queue full (%zu jobs, %zu bytes; a job of %zu bytes): dropping jobs until "
                  "it drains",
                  name_.c_str(), jobs_.size() + timed_.size(), queued_bytes_, bytes);
    }
    return false;
}

void AutomationWorker::PromoteDue()
{
    const Clock::time_point now = Clock::now();
    // Jobs with equal due times come out in posting order, because the multimap keeps equal keys
    // in insertion order.
    while (!timed_.empty() && timed_.begin()->first <= now) {
        jobs_.push_back(std::move(timed_.begin()->second));
        timed_.erase(timed_.begin());
    }
}

void AutomationWorker::NoteDrained()
{
    if (dropped_ == 0) {
        return;
    }
    XLOG_WARN("AutomationWorker %s queue drained, %zu jobs dropped", name_.c_str(), dropped_);
    dropped_ = 0;
}

void AutomationWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_ || (Empty() && !busy_); });
}

size_t AutomationWorker::Pending()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return jobs_.size() + timed_.size();
}

void AutomationWorker::Run()
{
    pthread_setname_np(pthread_self(), name_.substr(0, ThreadClient::kMaxThreadNameLength).c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        PromoteDue();
        if (jobs_.empty()) {
            if (stopping_) {
                break;
            }
            if (timed_.empty()) {
                wake_.wait(lock);
            } else {
                // The thread sleeps at most until the earliest due time; the loop checks again
                // after any wake, spurious ones included.
                wake_.wait_until(lock, timed_.begin()->first);
            }
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // A job's bytes are freed when it leaves the queue, not after it has run.
        queued_bytes_ -= job.bytes;
        busy_ = true;
        // The lock is released while the job runs so the job may post; busy_ keeps WaitIdle
        // waiting in the meantime.
        lock.unlock();
        job.run();
        // The job's captures are destroyed here, before the lock is taken again.
        job.run = nullptr;
        lock.lock();
        busy_ = false;
        // A drop burst ends only when both queues are empty.
        if (Empty()) {
            NoteDrained();
            idle_.notify_all();
        }
    }
    busy_ = false;
    idle_.notify_all();
}
