/*
 * Checks QZ_IotHandler, which takes JSON request text through put and hands each parsed request to
 * a send function on a worker, spaced at least kBackOffMs apart. The PacedQueue fixture gives the
 * queue a send function that records node id, argument and time. That function can also hold the
 * worker inside a send, so later puts fill the queue. Each test starts the queue, puts requests
 * and waits for the recorded sends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CheckedJson.h"
#include "QZ_IotHandler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a SWITCH request for one node in the indented text form that put accepts.
std::string Request(const std::string& nodeid, const std::string& arg = "ON")
{
    Json::Value request(Json::objectValue);
    request["opcode"] = "SWITCH";
    request["nodeid"] = nodeid;
    request["arg"] = arg;
    request["requester"] = "RQ_Server";
    return CheckedJson::indented(request);
}

// Records what the worker sends and when; can hold the worker inside a send.
class PacedQueue : public ::testing::Test {
protected:
    struct Sent {
        std::string nodeid;
        Json::Value arg;
        Clock::time_point at;
    };

    int Send(const std::string& nodeid, const Json::Value& arg)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        sent_.push_back({nodeid, arg, Clock::now()});
        cv_.notify_all();
        // After recording, a send blocks while hold_ is true, which keeps the worker busy so puts
        // pile up.
        cv_.wait(lock, [this] { return !hold_; });
        return 0;
    }

    bool WaitForSent(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sent_.size() >= count; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        cv_.notify_all();
    }

    void TearDown() override
    {
        // Releasing first lets a worker held in Send return before the queue is stopped.
        Release();
        queue_.stop();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Sent> sent_;
    bool hold_ = false;
    // Declared last, so it is built after the mutex, condition variable and records its send
    // function uses, and destroyed before them.
    QZ_IotHandler queue_{[this](const std::string& nodeid, const std::string&, const Json::Value& arg,
                                const std::string&) { return Send(nodeid, arg); }};
};

TEST_F(PacedQueue, RequestsQueuedCloseTogetherLeaveAtLeastTheGapApart)
{
    ASSERT_EQ(0, queue_.start());
    ASSERT_EQ(0, queue_.put(Request("101")));
    // 101 leaves at once; 102 and 103 follow in quick succession and must still each wait out the
    // gap after the send before them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0, queue_.put(Request("102")));
    ASSERT_EQ(0, queue_.put(Request("103")));
    ASSERT_TRUE(WaitForSent(3));
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ("101", sent_[0].nodeid);
    EXPECT_EQ("102", sent_[1].nodeid);
    EXPECT_EQ("103", sent_[2].nodeid);
    for (size_t i = 1; i < sent_.size(); ++i) {
        // Gaps are measured between send times, not put times.
        EXPECT_GE(sent_[i].at - sent_[i - 1].at, std::chrono::milliseconds(QZ_IotHandler::kBackOffMs))
            << "request " << i << " came too soon after the one before";
    }
}

TEST_F(PacedQueue, ArgumentTravelsAsJson)
{
    Json::Value request(Json::objectValue);
    request["opcode"] = "SETUP_NODE";
    request["nodeid"] = "7";
    request["arg"]["name"] = "灯控1";
    request["arg"]["room_id"] = "4";
    request["requester"] = "RQ_Config";
    ASSERT_EQ(0, queue_.start());
    ASSERT_EQ(0, queue_.put(CheckedJson::indented(request)));
    ASSERT_TRUE(WaitForSent(1));
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(request["arg"], sent_[0].arg);
}

TEST_F(PacedQueue, MalformedEntriesAreDroppedAndTheQueueGoesOn)
{
    ASSERT_EQ(0, queue_.start());
    ASSERT_EQ(0, queue_.put("not json"));
    // This entry has no nodeid, so it is dropped like the unparsable one before it.
    ASSERT_EQ(0, queue_.put(R"({"opcode":"SWITCH","arg":"ON","requester":"RQ_Server"})"));
    ASSERT_EQ(0, queue_.put(Request("104")));
    ASSERT_TRUE(WaitForSent(1));
    // The extra 50 ms gives a wrongly sent entry time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ("104", sent_[0].nodeid);
}

TEST_F(PacedQueue, FullQueueRefusesAfterTheTimeOut)
{
    hold_ = true;
    ASSERT_EQ(0, queue_.start());
    ASSERT_EQ(0, queue_.put(Request("1")));
    ASSERT_TRUE(WaitForSent(1)) << "the worker now holds the first request";
    const std::string big = Request("2", std::string(100 * 1024, 'x'));
    int accepted = 0;
    // Puts 100 KiB requests with a 50 ms timeout until one is refused, stopping at 20.
    while (accepted < 20 && queue_.put(big, 50) == 0) {
        ++accepted;
    }
    // The expected count is kWaterMark divided by the entry size, rounded down, plus one; with a
    // mark 2.5 entries wide that is 2 + 1 = 3.
    EXPECT_EQ(static_cast<int>(QZ_IotHandler::kWaterMark / big.size()) + 1, accepted);
    auto before = Clock::now();
    EXPECT_EQ(-1, queue_.put(Request("3")));
    // A refused put waits out its full timeout before giving -1; the 20 ms allows for clock
    // granularity.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(QZ_IotHandler::kPutTimeoutMs - 20));
}

} // namespace
