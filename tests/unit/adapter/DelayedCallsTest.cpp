/*
 * Drives a DelayedCalls worker through a fixture that records each call's value under a mutex. The
 * fixture lets a test wait up to five seconds for a given number of records. The tests check how
 * posted and scheduled calls are ordered, that stop returns promptly and drops calls not yet due,
 * and that a running call can post another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DelayedCalls.h"

namespace {

class DelayedCalls : public ::testing::Test {
protected:
    void Record(int value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        order_.push_back(value);
        cv_.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives false on timeout, so a call that never runs fails the assertion instead of hanging
        // the test.
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return order_.size() >= count; });
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> order_;
    ::DelayedCalls calls_;
};

TEST_F(DelayedCalls, PostedCallsRunInOrderAndDelayedOnesAfterThem)
{
    calls_.start();
    // Scheduled 150 ms ahead yet issued before the twenty posts, this call must still come last,
    // at index 20.
    calls_.schedule(150, [this] { Record(99); });
    for (int i = 0; i < 20; ++i) {
        calls_.post([this, i] { Record(i); });
    }
    ASSERT_TRUE(WaitFor(21));
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(i, order_[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(99, order_.back());
}

TEST_F(DelayedCalls, StopDropsWhatIsNotDueAndRefusesMore)
{
    std::atomic<int> ran{0};
    calls_.start();
    calls_.schedule(60000, [&ran] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the thread now waits for that call
    auto before = std::chrono::steady_clock::now();
    calls_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // Once stopped, a post must not run its call, so ran stays 0.
    calls_.post([&ran] { ++ran; });
    EXPECT_EQ(0, ran.load());
}

TEST_F(DelayedCalls, PostingFromARunningCallDoesNotWait)
{
    calls_.start();
    calls_.post([this] {
        // The inner post is made while the outer call runs; it must queue rather than wait, so 1
        // is recorded before 2.
        calls_.post([this] { Record(2); });
        Record(1);
    });
    ASSERT_TRUE(WaitFor(2));
    EXPECT_EQ((std::vector<int>{1, 2}), order_);
}

} // namespace
