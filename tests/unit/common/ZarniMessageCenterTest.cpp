/*
 * Tests ZarniMessageCenter, the singleton that takes posted messages into one bounded queue and
 * delivers them to registered messengers on its own thread, timing delays against a replaceable
 * wall clock. Recorder is a BaseMessenger that logs each delivery with its time and thread. Gate
 * lets a test hold a handler on the delivery thread while it fills the queue or frees the centre.
 * Each test starts from a new centre and a cleared log, and recorders unregister in their
 * destructors before TearDown frees the centre.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BaseMessenger.h"
#include "CapturedLog.h"
#include "WaitUntil.h"
#include "ZarniMessageCenter.h"
#include "ZarniMessenger.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records what it receives; a hook runs first on the delivering thread.
class Recorder : public BaseMessenger {
public:
    struct Delivery {
        int message;
        Clock::time_point at;
        std::thread::id thread;
    };

    explicit Recorder(int id) : BaseMessenger(id) {}
    // Unregistering here keeps the centre from delivering into a recorder being destroyed; a later
    // test shows Uninit waits for a running handler.
    ~Recorder() override { Uninit(); }

    int OnPostMessage(int message, void*, void*) override
    {
        // The hook runs before mutex_ is taken, so a hook blocked on a Gate does not keep the test
        // thread out of WaitForCount or Received.
        if (hook) {
            hook(message);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(Delivery{message, Clock::now(), std::this_thread::get_id()});
        cv_.notify_all();
        return 0;
    }

    int OnSendMessage(int message, void*, void*) override
    {
        send_thread = std::this_thread::get_id();
        // Returns a value derived from the message so a test can see the handler's result come
        // back through SendMessage, 41 giving 42.
        return message + 1;
    }

    bool WaitForCount(size_t count, int limit_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits up to limit_ms for at least count deliveries; false means they did not all arrive
        // in time.
        return cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return received_.size() >= count; });
    }

    std::vector<Delivery> Received()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    std::vector<int> Messages()
    {
        std::vector<int> messages;
        for (const Delivery& delivery : Received()) {
            messages.push_back(delivery.message);
        }
        return messages;
    }

    std::function<void(int)> hook;
    std::thread::id send_thread;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> received_;
};

// Blocks a handler until the test opens it.
class Gate {
public:
    void Pass()
    {
        entered_ = true;
        // Polls for up to 10 seconds, so a test that never opens the gate still ends.
        WaitUntil([this] { return open_.load(); }, 10000);
    }
    bool WaitEntered() { return WaitUntil([this] { return entered_.load(); }); }
    void Open() { open_ = true; }

private:
    std::atomic<bool> entered_{false};
    std::atomic<bool> open_{false};
};

class MessageCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Frees any centre left over so each test gets a new singleton.
        ZarniMessageCenter::FreeInstance();
        CapturedLog::Clear();
        centre_ = ZarniMessageCenter::GetInstance();
        ASSERT_NE(nullptr, centre_);
    }
    void TearDown() override { ZarniMessageCenter::FreeInstance(); }

    ZarniMessageCenter* centre_ = nullptr;
};

TEST_F(MessageCenterTest, DeliversInPostingOrderOnItsOwnThread)
{
    Recorder receiver(0x2001);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(0, receiver.PostMessage(0x20000 + i));
        expected.push_back(0x20000 + i);
    }
    ASSERT_TRUE(receiver.WaitForCount(50));
    EXPECT_EQ(expected, receiver.Messages());
    for (const auto& delivery : receiver.Received()) {
        EXPECT_NE(std::this_thread::get_id(), delivery.thread);
    }
}

TEST_F(MessageCenterTest, DelayedMessageWaitsForItsDelay)
{
    Recorder receiver(0x2001);
    auto before = Clock::now();
    ASSERT_EQ(0, receiver.PostMessageDelay(1, 300));
    ASSERT_EQ(0, receiver.PostMessage(2));
    ASSERT_EQ(0, receiver.PostMessage(0x2001, 3, nullptr, nullptr));
    ASSERT_TRUE(receiver.WaitForCount(3));
    EXPECT_EQ((std::vector<int>{2, 3, 1}), receiver.Messages());
    // The delayed message is the third delivered; its arrival is measured from before it was
    // posted, with a wide upper bound for slow machines.
    auto delayed = receiver.Received()[2].at - before;
    EXPECT_GE(delayed, std::chrono::milliseconds(300));
    EXPECT_LT(delayed, std::chrono::milliseconds(3000));
}

std::atomic<int64_t> g_clock_offset_ms{0};

// Wall clock the centre reads in ClockJumpTest: the real clock plus an offset the test changes to
// mimic the system time being set.
int64_t ShiftedClock() { return ZarniMessageCenter::SystemWallClockMs() + g_clock_offset_ms.load(); }

class ClockJumpTest : public MessageCenterTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ClockJumpTest, PendingMessagesAreDeliveredAtOnce)
{
    g_clock_offset_ms = 0;
    centre_->SetWallClock(ShiftedClock);
    Recorder receiver(0x2002);
    ASSERT_EQ(0, receiver.PostMessageDelay(1, 60000));
    ASSERT_EQ(0, receiver.PostMessageDelay(2, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(receiver.Messages().empty());

    // Only the offset changes and nothing new is posted, so the centre has to notice the jump
    // while waiting and deliver both, still in posting order.
    g_clock_offset_ms = GetParam();
    ASSERT_TRUE(receiver.WaitForCount(2));
    EXPECT_EQ((std::vector<int>{1, 2}), receiver.Messages());
}

INSTANTIATE_TEST_SUITE_P(Jumps, ClockJumpTest, ::testing::Values(-3600000, 3600000),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return info.param < 0 ? std::string("SetBackAnHour") : std::string("SetForwardAnHour");
                         });

TEST_F(MessageCenterTest, QueueHoldsAtMost201Messages)
{
    Recorder receiver(0x2003);
    for (int i = 0; i < 201; ++i) {
        // A 60-second delay keeps every message in the queue while the loop fills it.
        ASSERT_EQ(0, receiver.PostMessageDelay(i, 60000)) << i;
    }
    EXPECT_EQ(-1, receiver.PostMessageDelay(999, 60000));
    EXPECT_TRUE(CapturedLog::Contains("message queue overflow:201!!!!!!!"));
    // The refused 202nd message left the count at 201.
    EXPECT_EQ(201, centre_->GetQueuedCount());
}

TEST_F(MessageCenterTest, MessagesBeingDeliveredLeaveTheQueueFree)
{
    Recorder receiver(0x2004);
    Gate first;
    Gate second;
    receiver.hook = [&](int message) {
        if (message == 100) {
            first.Pass();
        } else if (message == 101) {
            second.Pass();
        }
    };
    ASSERT_EQ(0, receiver.PostMessage(100));
    ASSERT_TRUE(first.WaitEntered());
    ASSERT_EQ(0, receiver.PostMessage(101));
    // Message 100 sits in its handler and is not counted; 101 plus these 200 fill the queue to
    // 201, so the next post is refused.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, receiver.PostMessage(1)) << i;
    }
    EXPECT_EQ(-1, receiver.PostMessage(1));

    // The 201 queued messages are all due; while the first of them is being
    // handled, a full queue's worth of new ones must fit.
    first.Open();
    ASSERT_TRUE(second.WaitEntered());
    for (int i = 0; i < 201; ++i) {
        ASSERT_EQ(0, receiver.PostMessage(2)) << i;
    }
    EXPECT_FALSE(CapturedLog::Contains("memory pool overflow:201!!!!!!!"));
    second.Open();
    // 1 + 1 + 200 + 201 = 403: every message posted successfully is delivered once the gates open.
    EXPECT_TRUE(receiver.WaitForCount(1 + 1 + 200 + 201));
}

TEST_F(MessageCenterTest, DuplicateMessengerIdIsRefused)
{
    ZarniMessenger* messenger = nullptr;
    ASSERT_EQ(0, centre_->RegisterMessenger(0x2100, &messenger));
    ASSERT_NE(nullptr, messenger);
    EXPECT_EQ(0x2100, messenger->GetMessengerID());
    ZarniMessenger* second = nullptr;
    EXPECT_EQ(-136, centre_->RegisterMessenger(0x2100, &second));
    EXPECT_EQ(nullptr, second);
    // The log gives the id in decimal: 0x2100 is 8448.
    EXPECT_TRUE(CapturedLog::Contains("ZarniMessageCenter::RegisterMessenger 8448"));
    EXPECT_TRUE(CapturedLog::Contains("Messenger id 0x2100 already exists."));

    Recorder duplicate(0x2100);
    EXPECT_FALSE(duplicate.HasMessenger());
    EXPECT_TRUE(CapturedLog::Contains("BaseMessenger::Init messenger 0x0004X failed !"));
    // The duplicate recorder has no messenger, so its posts fail with -401 like any messengerless
    // one.
    EXPECT_EQ(-401, duplicate.PostMessage(1));
}

TEST_F(MessageCenterTest, EveryCallOfAMessengerlessReceiverFails)
{
    Recorder receiver(0x2005);
    Recorder other(0x2006);
    receiver.Uninit();
    EXPECT_FALSE(receiver.HasMessenger());
    EXPECT_EQ(-401, receiver.PostMessage(1));
    EXPECT_EQ(-401, receiver.PostMessageDelay(1, 10));
    EXPECT_EQ(-401, receiver.PostMessage(0x2006, 1, nullptr, nullptr));
    EXPECT_EQ(-401, receiver.PostMessageDelay(0x2006, 1, 10, nullptr, nullptr));
    EXPECT_EQ(-401, receiver.SendMessage(0x2006, 1));
    // Posting to a receiver without a messenger is still accepted; a later test shows an unknown
    // target is only dropped at delivery.
    EXPECT_EQ(0, other.PostMessage(0x2005, 1, nullptr, nullptr));
    EXPECT_EQ(-401, centre_->UnRegisterMessenger(nullptr));
}

TEST_F(MessageCenterTest, SendRunsOnTheCallersThread)
{
    Recorder sender(0x2007);
    Recorder target(0x2008);
    EXPECT_EQ(42, sender.SendMessage(0x2008, 41));
    // The target's handler runs on the calling thread, and its return value comes back from
    // SendMessage.
    EXPECT_EQ(std::this_thread::get_id(), target.send_thread);
    EXPECT_EQ(-1, sender.SendMessage(0x2FFF, 1));
    EXPECT_TRUE(CapturedLog::Contains("ZarniMessageCenter::OnMessengerSendMessage -1"));
}

TEST_F(MessageCenterTest, MessageForAnUnknownTargetIsDropped)
{
    Recorder receiver(0x2009);
    ASSERT_EQ(0, receiver.PostMessage(0x2FFF, 5, nullptr, nullptr));
    ASSERT_EQ(0, receiver.PostMessage(6));
    ASSERT_TRUE(receiver.WaitForCount(1));
    // Delivery keeps posting order, so once 6 has arrived 5 has been handled or dropped; the extra
    // wait gives a late delivery the chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ((std::vector<int>{6}), receiver.Messages());
}

TEST_F(MessageCenterTest, UnregisteringWaitsForTheRunningHandler)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto receiver = std::make_unique<Recorder>(0x200A);
    receiver->hook = [&](int) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    };
    ASSERT_EQ(0, receiver->PostMessage(1));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    // The handler goes on using the receiver after the hook.
    receiver.reset();
    // finished is already true once reset returns, so destroying the recorder waited for the
    // running handler.
    EXPECT_TRUE(finished);
}

TEST_F(MessageCenterTest, HandlerMayUnregisterItsOwnMessenger)
{
    Recorder receiver(0x200B);
    // Uninit inside its own handler must not deadlock; later posts then fail with -401.
    receiver.hook = [&](int) { receiver.Uninit(); };
    ASSERT_EQ(0, receiver.PostMessage(1));
    ASSERT_TRUE(receiver.WaitForCount(1));
    EXPECT_EQ(-401, receiver.PostMessage(2));
}

TEST_F(MessageCenterTest, HandlerMayFreeTheCentre)
{
    Recorder receiver(0x200C);
    Gate gate;
    // Held until message 2 is queued: a post running while the centre is
    // being freed would use a centre that is gone.
    receiver.hook = [&gate](int) {
        gate.Pass();
        // Frees the centre from the delivery thread while message 2 is still queued; message 2 is
        // then dropped.
        ZarniMessageCenter::FreeInstance();
    };
    ASSERT_EQ(0, receiver.PostMessage(1));
    ASSERT_EQ(0, receiver.PostMessage(2));
    gate.Open();
    ASSERT_TRUE(receiver.WaitForCount(1));
    // GetInstanceOnly returns null here, so it does not create a centre the way GetInstance does.
    EXPECT_EQ(nullptr, ZarniMessageCenter::GetInstanceOnly());
    EXPECT_FALSE(receiver.HasMessenger());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ((std::vector<int>{1}), receiver.Messages());

    // A new centre serves again.
    Recorder next(0x200C);
    // The id 0x200C is free again because the old centre released its messengers.
    ASSERT_EQ(0, next.PostMessage(3));
    EXPECT_TRUE(next.WaitForCount(1));
}

TEST_F(MessageCenterTest, FreeingTheCentreDropsMessagesAndReleasesMessengers)
{
    Recorder receiver(0x200D);
    ASSERT_EQ(0, receiver.PostMessageDelay(1, 60000));
    ZarniMessageCenter::FreeInstance();
    // Freeing the centre released the messenger, and the pending delayed message is never
    // delivered.
    EXPECT_FALSE(receiver.HasMessenger());
    EXPECT_EQ(-401, receiver.PostMessage(2));
    EXPECT_TRUE(receiver.Messages().empty());
}

TEST_F(MessageCenterTest, StoppedCentreRefusesPosts)
{
    Recorder receiver(0x200E);
    centre_->Stop();
    EXPECT_EQ(-1, centre_->PushMessageToQueue(0x200E, 1, 0, nullptr, nullptr));
    // Stop also releases the registered messengers.
    EXPECT_FALSE(receiver.HasMessenger());
}

TEST_F(MessageCenterTest, IdleCentreDoesNotWake)
{
    Recorder receiver(0x200F);
    ASSERT_EQ(0, receiver.PostMessage(1));
    ASSERT_TRUE(receiver.WaitForCount(1));
    // A short settle so the wakeup from the delivery itself is already counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t wakeups = centre_->GetWakeupCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // An empty queue leaves the delivery thread asleep: no wakeups in half a second.
    EXPECT_EQ(wakeups, centre_->GetWakeupCount());
}

} // namespace
