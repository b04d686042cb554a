/*
 * Checks AutomationWorker's bounded queue. Posts beyond three jobs or beyond 100 bytes in total
 * are refused, and a burst of refusals logs one full message and then one drained message with the
 * drop count. Timed jobs count against the bounds but run only when due, and Stop runs what is
 * queued while dropping timed jobs not yet due. Hold parks the worker thread inside a job so posts
 * pile up; LetGo releases it and waits until the worker is idle.
 */
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AutomationWorker.h"
#include "CapturedLog.h"

namespace {

// A worker with a small queue whose thread the test holds in a first job
// until it lets go, so that what waits is the test's to count.
class AutomationWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        worker_.Start();
    }

    void Hold()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Both flags are reset because a test may hold the worker more than once.
            held_ = false;
            open_ = false;
        }
        ASSERT_TRUE(worker_.Post([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }));
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting for held_ makes sure the holding job has left the queue, so Pending counts only
        // the test's own posts.
        changed_.wait(lock, [this] { return held_; });
    }

    void LetGo()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
        // WaitIdle lets the test read ran_ only after the worker has finished every job.
        worker_.WaitIdle();
    }

    bool PostNamed(const std::string& name, size_t bytes)
    {
        // name is captured by value; ran_ is touched only by the worker thread while the test is
        // waiting.
        return worker_.Post([this, name] { ran_.push_back(name); }, bytes);
    }

    // The bounds {3, 100} match the cases below: three jobs and 100 bytes.
    AutomationWorker worker_{"test-worker", {3, 100}};
    std::vector<std::string> ran_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

TEST_F(AutomationWorkerTest, APostPastTheJobsOrTheBytesIsDroppedAndABurstIsLoggedOnce)
{
    Hold();
    struct Case {
        const char* name;
        size_t bytes;
        bool taken;
    };
    // Trace: a takes 60 bytes, and 41 more would reach 101. b brings the total to exactly 100, c
    // adds no bytes but is the third job, and a fourth job is refused.
    const Case cases[] = {
        {"a", 60, true}, {"too many bytes", 41, false}, {"b", 40, true}, {"c", 0, true}, {"too many jobs", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.taken, PostNamed(c.name, c.bytes)) << c.name;
    }
    EXPECT_EQ(3u, worker_.Pending());
    LetGo();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ran_);
    EXPECT_EQ(1, CapturedLog::CountContaining("AutomationWorker test-worker queue full"));
    EXPECT_EQ(1, CapturedLog::Count("AutomationWorker test-worker queue drained, 2 jobs dropped"));

    // Drained, the queue takes its whole size again; the next burst is
    // logged anew.
    Hold();
    // A single 100-byte job fits once the first burst has drained; one more byte is refused.
    EXPECT_TRUE(PostNamed("d", 100));
    EXPECT_FALSE(PostNamed("e", 1));
    LetGo();
    EXPECT_EQ("d", ran_.back());
    EXPECT_EQ(2, CapturedLog::CountContaining("AutomationWorker test-worker queue full"));
    EXPECT_EQ(1, CapturedLog::Count("AutomationWorker test-worker queue drained, 1 jobs dropped"));
}

TEST_F(AutomationWorkerTest, ATimedJobJoinsTheQueueAtItsTimeAndCountsAgainstItsBounds)
{
    Hold();
    const auto later = AutomationWorker::Clock::now() + std::chrono::milliseconds(50);
    // The timed job's 50 bytes count at once, so one 50-byte post fills the 100 and a one-byte
    // post is dropped; Pending counts both jobs.
    ASSERT_TRUE(worker_.PostAt(
        later, [this] { ran_.push_back("timed"); }, 50));
    EXPECT_TRUE(PostNamed("now", 50));
    EXPECT_FALSE(PostNamed("over", 1));
    EXPECT_EQ(2u, worker_.Pending());
    LetGo();
    // The immediate job runs first because the timed one joins the queue only when its time comes.
    EXPECT_EQ((std::vector<std::string>{"now", "timed"}), ran_);
}

TEST_F(AutomationWorkerTest, StopRunsWhatIsQueuedAndDropsWhatIsNotDueYet)
{
    Hold();
    ASSERT_TRUE(
        worker_.PostAt(AutomationWorker::Clock::now() + std::chrono::hours(1), [this] { ran_.push_back("timed"); }));
    EXPECT_TRUE(PostNamed("queued", 0));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The hold is released without WaitIdle, so Stop itself must run the queued job, while the
        // timed one, an hour away, is dropped.
        open_ = true;
    }
    changed_.notify_all();
    worker_.Stop();
    EXPECT_EQ((std::vector<std::string>{"queued"}), ran_);
    // After Stop, Post refuses new jobs.
    EXPECT_FALSE(PostNamed("after", 0));
}

} // namespace
