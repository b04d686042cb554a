/*
 * Tests ThreadClient's two loops through Looper, whose loop bodies are lambdas supplied by each
 * test. The parameterised ThreadClientLoopTest runs the same checks once for the first loop and
 * once for the second. Each LoopCase holds that loop's expected thread name and log texts, which
 * are checked against CapturedLog after its SetUp clears it. Cross-thread progress is observed
 * through atomic counters or NameRecorder, polled with WaitUntil. The remaining tests cover a body
 * ending or stopping its own loop, destroying its own object, the destructor, thread naming and
 * Wait outside a loop.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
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

    static constexpr const char* kFirstName = "looper-first";
    static constexpr const char* kSecondName = "looper-second";

    // The first loop runs under kFirstName and the second under kSecondName. The second body may
    // be null.
    explicit Looper(Body first, Body second = nullptr)
        : ThreadClient(kFirstName, kSecondName), first_(std::move(first)), second_(std::move(second))
    {
    }
    // Both loops are stopped here, before first_ and second_ are destroyed after this body, so no
    // loop thread can still be calling a destroyed std::function.
    ~Looper() override
    {
        StopThreadClient();
        StopSecondThreadClient();
    }

    int OnThreadRun() override { return first_(*this); }
    // Without a body the second loop returns -1, which BodyReturningMinusOneEndsLoop shows ends a
    // loop.
    int OnThreadRunSecond() override { return second_ ? second_(*this) : -1; }

    // The tests expect false, returned at once, when this is called from a thread that is not
    // running a loop.
    bool Wait(int ms) { return WaitFor(ms); }
    void WakeUp() { Wake(); }
    void RenameSecondLoop(const std::string& name) { SetSecondLoopName(name); }

private:
    Body first_;
    Body second_;
};

std::string CurrentThreadName()
{
    // The extra byte holds the terminating null. The zero fill leaves an empty string if
    // pthread_getname_np fails.
    char name[ThreadClient::kMaxThreadNameLength + 1] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// The name of the thread that ran a body, as the body saw it.
class NameRecorder {
public:
    Looper::Body Body()
    {
        // The name is stored before the long wait, so a test can poll for it while the loop is
        // still running. The wait also keeps a second pass from running.
        return [this](Looper& self) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                name_ = CurrentThreadName();
            }
            self.Wait(60000);
            return 0;
        };
    }
    std::string Name()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return name_;
    }

private:
    std::mutex mutex_;
    std::string name_;
};

// One loop's expectations: second selects the loop, then its thread name and the exact texts it
// logs on start, repeated start, stop attempt, stop and repeated stop.
struct LoopCase {
    const char* name;
    bool second;
    const char* thread_name;
    const char* started;
    const char* already_started;
    const char* try_stop;
    const char* stopped;
    const char* already_stopped;
};

// Makes gtest print the case's name instead of its raw bytes.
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
        // The body goes to the loop under test and the other loop gets null.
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
    // Waiting for the first pass guarantees that Stop arrives while the body sits in its
    // one-minute wait.
    ASSERT_TRUE(WaitUntil([&] { return passes_ >= 1; }));
    auto before = Clock::now();
    Stop(*looper);
    // The body was inside a one-minute wait.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(Running(*looper));
    // If the pass count is unchanged 50 ms after Stop returned, the thread had ended before Stop
    // returned.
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
    // Stopping a loop that never started is logged once as already stopped.
    Stop(*looper);
    EXPECT_EQ(1, CapturedLog::Count(GetParam().already_stopped));
    Start(*looper);
    Start(*looper);
    EXPECT_EQ(1, CapturedLog::Count(GetParam().already_started));
    Stop(*looper);
    Stop(*looper);
    // The second Stop finds the loop stopped, so "stopped" is logged once and "already stopped"
    // twice in all, counting the call before the start.
    EXPECT_EQ(1, CapturedLog::Count(GetParam().stopped));
    EXPECT_EQ(2, CapturedLog::Count(GetParam().already_stopped));
    // and it can run again
    Start(*looper);
    EXPECT_TRUE(Running(*looper));
}

TEST_P(ThreadClientLoopTest, ThreadCarriesTheLoopsName)
{
    NameRecorder recorder;
    auto looper = GetParam().second ? std::make_unique<Looper>(nullptr, recorder.Body())
                                    : std::make_unique<Looper>(recorder.Body());
    Start(*looper);
    // The loop thread fills the name asynchronously, so the test polls until it is non-empty.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Name().empty(); }));
    EXPECT_EQ(GetParam().thread_name, recorder.Name());
}

TEST(ThreadClientNames, ProgramPrefixReplacesOnlyTheSharedPrefix)
{
    struct NameCase {
        const char* prefix;
        const char* name;
        const char* taken;
    };
    // The cases show that only a leading "qhb-" is swapped for the prefix and its dash. An empty
    // prefix changes nothing, and "rilo-scene" and "qhbx-other" keep their names.
    const NameCase cases[] = {
        {"", "qhb-http", "qhb-http"},
        {"rilo", "qhb-http", "rilo-http"},
        {"rilo", "qhb-msgctr", "rilo-msgctr"},
        {"rilo", "rilo-scene", "rilo-scene"},
        {"rilo", "qhbx-other", "qhbx-other"},
    };
    for (const NameCase& c : cases) {
        ThreadClient::SetThreadNamePrefix(c.prefix);
        EXPECT_EQ(c.taken, ThreadClient::ThreadNameOf(c.name)) << c.prefix << " " << c.name;
    }
    // The prefix is process-wide state, so it is reset to "" below, after the loop has stopped, to
    // keep later tests unprefixed.
    ThreadClient::SetThreadNamePrefix("rilo");
    NameRecorder recorder;
    Looper looper(nullptr, recorder.Body());
    looper.RenameSecondLoop("qhb-shared");
    looper.StartSecondThreadClient();
    // EXPECT rather than ASSERT, so a timeout cannot return early and skip resetting the prefix.
    EXPECT_TRUE(WaitUntil([&] { return !recorder.Name().empty(); }));
    looper.StopSecondThreadClient();
    ThreadClient::SetThreadNamePrefix("");
    EXPECT_EQ("rilo-shared", recorder.Name());
}

TEST_P(ThreadClientLoopTest, IdleLoopDoesNotWake)
{
    auto looper = MakeSleeper();
    Start(*looper);
    ASSERT_TRUE(WaitUntil([&] { return passes_ >= 1; }));
    // An unchanged wakeup count across 300 ms shows the waiting loop is not polling.
    uint64_t wakeups = looper->GetWakeupCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wakeups, looper->GetWakeupCount());
    EXPECT_EQ(1, passes_.load());
    // WakeUp ends the one-minute wait early, so a second pass follows.
    looper->WakeUp();
    EXPECT_TRUE(WaitUntil([&] { return passes_ >= 2; }));
}

// The name generator uses LoopCase::name, giving test names such as
// Loops/ThreadClientLoopTest.StopIsSeenAtOnceAndJoins/First.
INSTANTIATE_TEST_SUITE_P(
    Loops, ThreadClientLoopTest,
    ::testing::Values(LoopCase{"First", false, Looper::kFirstName, "ThreadClient::StartThreadClient thread started.",
                               "ThreadClient::StartThreadClient thread already started.", "Try stop Thread Client.",
                               "Thread Client stopped.", "Thread Client already stopped. "},
                      LoopCase{"Second", true, Looper::kSecondName, "ThreadClient::StartSecondThreadClient thread started.",
                               "ThreadClient::StartSecondThreadClient thread already started.",
                               "Try stop Second Thread Client.", "Second Thread Client stopped.",
                               "Second Thread Client already stopped. "}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST(ThreadClientTest, BodyReturningMinusOneEndsLoop)
{
    std::atomic<int> passes{0};
    // Passes 1 and 2 return 0 and pass 3 returns -1, so exactly three passes run.
    Looper looper([&](Looper&) { return ++passes == 3 ? -1 : 0; });
    looper.StartThreadClient();
    ASSERT_TRUE(WaitUntil([&] { return !looper.IsThreadClientRunning(); }));
    // The 30 ms pause gives a fourth pass time to show up if the loop had not really ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(3, passes.load());
}

TEST(ThreadClientTest, LoopStopsItselfAndCanBeStartedAgain)
{
    CapturedLog::Clear();
    std::atomic<int> passes{0};
    Looper looper([&](Looper& self) {
        if (++passes == 3) {
            // StopThreadClient is called from the loop's own thread. The loop ends after this
            // third pass and logs that it stopped.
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
    // The restarted loop continues the same counter, so a fourth pass proves it runs again.
    ASSERT_TRUE(WaitUntil([&] { return passes >= 4; }));
}

// The flag is global because after owner.reset() the body's lambda, captures included, lives in
// freed memory.
std::atomic<bool> g_destroyed_itself{false};

TEST(ThreadClientTest, LoopDestroysItsOwnObject)
{
    g_destroyed_itself = false;
    std::atomic<int> other_passes{0};
    std::unique_ptr<Looper> owner;
    // The first body destroys the Looper from its own thread. The second sits in a minute-long
    // wait that the destructor must end.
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
    // Waiting here ensures the second loop is inside its wait before the object is destroyed.
    ASSERT_TRUE(WaitUntil([&] { return other_passes >= 1; }));
    owner->StartThreadClient();
    ASSERT_TRUE(WaitUntil([] { return g_destroyed_itself.load(); }));
    EXPECT_EQ(nullptr, owner);
    // Let the detached thread leave; the sanitizer reports any touch of the
    // freed object.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One pass only: the destructor ended the second loop's wait without letting it run again.
    EXPECT_EQ(1, other_passes.load());
}

TEST(ThreadClientTest, DestructorStopsBothLoops)
{
    // The counters are shared_ptrs captured by value, so the test's copies stay readable after the
    // Looper and its bodies are gone.
    auto first = std::make_shared<std::atomic<int>>(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    auto looper = std::make_unique<Looper>(
        [first](Looper& self) {
            ++*first;
            // A 1 ms wait makes each loop pass repeatedly.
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
    // The destructor must stop both loops, so the counts taken right after it stay fixed for 50
    // ms.
    looper.reset();
    int first_count = *first;
    int second_count = *second;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first_count, first->load());
    EXPECT_EQ(second_count, second->load());
}

// The name of the second loop's thread once the loop was renamed to name.
std::string ThreadNameOfSecondLoopNamed(const std::string& name)
{
    NameRecorder recorder;
    Looper looper(nullptr, recorder.Body());
    looper.RenameSecondLoop(name);
    looper.StartSecondThreadClient();
    EXPECT_TRUE(WaitUntil([&] { return !recorder.Name().empty(); }));
    return recorder.Name();
}

TEST(ThreadClientTest, RenamedLoopTakesItsNameCutToWhatTheSystemKeeps)
{
    // "a-name-longer-t" is the first 15 characters of the requested name.
    EXPECT_EQ("a-name-longer-t", ThreadNameOfSecondLoopNamed("a-name-longer-than-fifteen"));
}

TEST(ThreadClientTest, UnnamedLoopKeepsItsStartersName)
{
    // With an empty name the new thread keeps the name of the thread that started it, here the
    // test's own thread.
    EXPECT_EQ(CurrentThreadName(), ThreadNameOfSecondLoopNamed(""));
}

TEST(ThreadClientTest, WaitOutsideLoopReturnsAtOnce)
{
    // The body never runs, because the loop is never started.
    Looper looper([](Looper& self) { return self.Wait(60000) ? 0 : -1; });
    auto before = Clock::now();
    EXPECT_FALSE(looper.Wait(60000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

} // namespace
