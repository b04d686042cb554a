/*
 * One worker thread takes calls from a map ordered by due time and then by sequence number. It
 * sleeps on the condition variable until the earliest call is due or the map changes. schedule and
 * stop wake it. Once stopped, the object refuses new calls and cannot be started again.
 */
#include "DelayedCalls.h"

#include <pthread.h>

DelayedCalls::~DelayedCalls() { stop(); }

void DelayedCalls::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start while the thread runs is ignored.
    if (!thread_.joinable() && !stop_) {
        thread_ = std::thread(&DelayedCalls::run, this);
    }
}

void DelayedCalls::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        calls_.clear();
        cv_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DelayedCalls::schedule(int delayMs, std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
        return;
    }
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    calls_.emplace(Key{due, next_++}, std::move(call));
    // Wakes the worker, so a call due sooner than the one it is waiting for is not held back.
    cv_.notify_all();
}

void DelayedCalls::run()
{
    pthread_setname_np(pthread_self(), "tvm-delayed");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (calls_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto first = calls_.begin();
        // A copy: the entry may go while we wait.
        const auto due = first->first.first;
        if (due > std::chrono::steady_clock::now()) {
            cv_.wait_until(lock, due);
            continue;
        }
        std::function<void()> call = std::move(first->second);
        calls_.erase(first);
        // The lock is released while the call runs, so schedule and post never wait for it and the
        // call may schedule more.
        lock.unlock();
        call();
        lock.lock();
    }
}
