#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "ThreadClient.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// A thread client whose loop bodies the test supplies; a body gets the
// client so that it can wait, stop or destroy it.
class Looper : public ThreadClient {
public:
    using Body = std::function<int(Looper&)>;

    explicit Looper(Body first, Body second = nullptr) : first_(std::move(first)), second_(std::move(second)) {}
    ~Looper() override
    {
        StopThreadClient();
        StopSecondThreadClient();
    }

    int OnThreadRun() override { return first_(*this); }
    int OnThreadRunSecond() override { return second_ ? second_(*this) : -1; }

    bool Wait(int ms) { return WaitFor(ms); }
    void WakeUp() { Wake(); }

private:
    Body first_;
    Body second_;
};

struct LoopCase {
    const char* name;
    bool second;
    const char* started;
    const char* already_started;
    const char* try_stop;
    const char* stopped;
    const char* already_stopped;
};

void PrintTo(const LoopCase& loop_case, std::ostream* os) { *os << loop_case.name; }

class ThreadClientLoopTest : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override { CapturedLog::Clear(); }

    // Each pass counts and then sleeps for a minute unless stopped or woken.
    std::unique_ptr<Looper> MakeSleeper()
    {
        Looper::Body body = [this](Looper& self) {
            ++passes_;
            self.Wait(60000);
            return 0;
        };
        return GetParam().second ? std::make_unique<Looper>(nullptr, body) : std::make_unique<Looper>(body);
    }
    void Start(Looper& looper) { GetParam().second ? looper.StartSecondThreadClient() : looper.StartThreadClient(); }
    void Stop(Looper& looper) { GetParam().second ? looper.StopSecondThreadClient() : looper.StopThreadClient(); }
    bool Running(Looper& looper)
    {
        return GetParam().second ? looper.IsSecondThreadClientRunning() : looper.IsThreadClientRunning();
    }

    std::atomic<int> passes_{0};
};

TEST_P(ThreadClientLoopTest, StopIsSeenAtOnceAndJoins)
{
    auto looper = MakeSleeper();
    Start(*looper);
    ASSERT_TRUE(WaitUntil([&] { return passes_ >= 1; }));
    auto before = Clock::now();
    Stop(*looper);
    // The body was inside a one-minute wait.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(Running(*looper));
    int passes = passes_;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passes, passes_.load());
    EXPECT_TRUE(CapturedLog::Contains(GetParam().started));
    EXPECT_TRUE(CapturedLog::Contains(GetParam().try_stop));
    EXPECT_TRUE(CapturedLog::Contains(GetParam().stopped));
}

TEST_P(ThreadClientLoopTest, RepeatedStartAndStopAreReported)
{
    auto looper = MakeSleeper();
    Stop(*looper);
    EXPECT_EQ(1, CapturedLog::Count(GetParam().already_stopped));
    Start(*looper);
    Start(*looper);
    EXPECT_EQ(1, CapturedLog::Count(GetParam().already_started));
    Stop(*looper);
    Stop(*looper);
    EXPECT_EQ(1, CapturedLog::Count(GetParam().stopped));
    EXPECT_EQ(2, CapturedLog::Count(GetParam().already_stopped));
    // and it can run again
    Start(*looper);
    EXPECT_TRUE(Running(*looper));
}

TEST_P(ThreadClientLoopTest, IdleLoopDoesNotWake)
{
    auto looper = MakeSleeper();
    Start(*looper);
    ASSERT_TRUE(WaitUntil([&] { return passes_ >= 1; }));
    uint64_t wakeups = looper->GetWakeupCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wakeups, looper->GetWakeupCount());
    EXPECT_EQ(1, passes_.load());
    looper->WakeUp();
    EXPECT_TRUE(WaitUntil([&] { return passes_ >= 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ThreadClientLoopTest,
    ::testing::Values(LoopCase{"First", false, "ThreadClient::StartThreadClient thread started.",
                               "ThreadClient::StartThreadClient thread already started.", "Try stop Thread Client.",
                               "Thread Client stopped.", "Thread Client already stopped. "},
                      LoopCase{"Second", true, "ThreadClient::StartSecondThreadClient thread started.",
                               "ThreadClient::StartSecondThreadClient thread already started.",
                               "Try stop Second Thread Client.", "Second Thread Client stopped.",
                               "Second Thread Client already stopped. "}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST(ThreadClientTest, BodyReturningMinusOneEndsLoop)
{
    std::atomic<int> passes{0};
    Looper looper([&](Looper&) { return ++passes == 3 ? -1 : 0; });
    looper.StartThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return !looper.IsThreadClientRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(3, passes.load());
}

TEST(ThreadClientTest, LoopStopsItselfAndCanBeStartedAgain)
{
    CapturedLog::Clear();
    std::atomic<int> passes{0};
    Looper looper([&](Looper& self) {
        if (++passes == 3) {
            self.StopThreadClient();
        }
        return 0;
    });
    looper.StartThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return !looper.IsThreadClientRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(3, passes.load());
    EXPECT_TRUE(CapturedLog::Contains("Thread Client stopped."));

    // The finished thread is joined before a new one starts.
    looper.StartThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return passes >= 4; }));
}

std::atomic<bool> g_destroyed_itself{false};

TEST(ThreadClientTest, LoopDestroysItsOwnObject)
{
    g_destroyed_itself = false;
    std::atomic<int> other_passes{0};
    std::unique_ptr<Looper> owner;
    owner = std::make_unique<Looper>(
        [&owner](Looper&) {
            // Nothing captured may be read once the object is gone.
            owner.reset();
            g_destroyed_itself = true;
            return 0;
        },
        [&other_passes](Looper& self) {
            ++other_passes;
            self.Wait(60000);
            return 0;
        });
    owner->StartSecondThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return other_passes >= 1; }));
    owner->StartThreadClient();
    ASSERT_TRUE(WaitUntil([] { return g_destroyed_itself.load(); }));
    EXPECT_EQ(nullptr, owner);
    // Let the detached thread leave; the sanitizer reports any touch of the
    // freed object.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, other_passes.load());
}

TEST(ThreadClientTest, DestructorStopsBothLoops)
{
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    auto looper = std::make_unique<Looper>(
        [first](Looper& self) {
            ++*first;
            self.Wait(1);
            return 0;
        },
        [second](Looper& self) {
            ++*second;
            self.Wait(1);
            return 0;
        });
    looper->StartThreadClient();
    looper->StartSecondThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return *first > 2 && *second > 2; }));
    looper.reset();
    int first_count = *first;
    int second_count = *second;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first_count, first->load());
    EXPECT_EQ(second_count, second->load());
}

TEST(ThreadClientTest, WaitOutsideLoopReturnsAtOnce)
{
    Looper looper([](Looper& self) { return self.Wait(60000) ? 0 : -1; });
    auto before = Clock::now();
    EXPECT_FALSE(looper.Wait(60000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

} // namespace
