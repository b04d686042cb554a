#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// A thread of its own for work that must not run where it is asked for:
// calls that must wait a moment (a room created a second after login) and
// the gateway's messages, which the MQTT library delivers on a thread that
// must never wait for the adapter's lock. Calls run one at a time, by due
// time, and in the order they were given when due together. Posting never
// waits for a running call.
class DelayedCalls {
public:
    DelayedCalls() = default;
    ~DelayedCalls();
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    void start();
    // Drops the calls not yet run and waits for the one running.
    void stop();
    void schedule(int delayMs, std::function<void()> call);
    void post(std::function<void()> call) { schedule(0, std::move(call)); }

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<Key, std::function<void()>> calls_;
    uint64_t next_ = 0;
    bool stop_ = false;
    std::thread thread_;
};
