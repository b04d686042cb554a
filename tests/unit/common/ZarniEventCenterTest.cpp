/*
 * Tests ZarniEventCenter, a singleton that hands out ZarniEventListener objects. Each listener has
 * a callback and a set of subscribed event ids. PublishEvent calls the matching callbacks
 * synchronously on the publisher's thread, in listener creation order. Each test starts from a
 * freshly created centre and frees it afterwards. The later tests free listeners or the centre
 * itself during a delivery and from other threads, where FreeZarniEventListener must wait for a
 * delivery still running on that listener.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IZarniEventListenerCallback.h"
#include "WaitUntil.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"

namespace {

// Appends "name:event" to a shared journal; a hook runs first.
class Receiver : public IZarniEventListenerCallback {
public:
    // The journal and its mutex are held by pointer and owned by the fixture, which outlives each
    // receiver.
    Receiver(std::string name, std::vector<std::string>* journal, std::mutex* journal_mutex)
        : name_(std::move(name)), journal_(journal), journal_mutex_(journal_mutex)
    {
    }

    void OnZarniEvent(int event, void*, void*, void*) override
    {
        // The hook runs before counting and journaling, so a test can free listeners, the centre,
        // or sleep before this receiver's entry is written.
        if (hook) {
            hook(event);
        }
        ++calls_;
        std::lock_guard<std::mutex> guard(*journal_mutex_);
        journal_->push_back(name_ + ":" + std::to_string(event));
    }

    int Calls() const { return calls_; }

    std::function<void(int)> hook;

private:
    std::string name_;
    std::vector<std::string>* journal_;
    std::mutex* journal_mutex_;
    // Atomic because publisher threads increment it while the test thread reads Calls.
    std::atomic<int> calls_{0};
};

class EventCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Frees any centre left from an earlier test so each test starts with no listeners.
        ZarniEventCenter::FreeInstance();
        centre_ = ZarniEventCenter::GetInstance();
    }
    void TearDown() override { ZarniEventCenter::FreeInstance(); }

    // A listener with a receiver that writes to the journal.
    ZarniEventListener* Listen(const std::string& name, std::initializer_list<int> events)
    {
        receivers_.push_back(std::make_unique<Receiver>(name, &journal_, &journal_mutex_));
        // The test never deletes listeners itself; any still registered are released by
        // FreeInstance in TearDown.
        ZarniEventListener* listener = centre_->QueryZarniEventListener();
        listener->SetListenerCallback(receivers_.back().get());
        for (int event : events) {
            listener->SubscribeEvent(event);
        }
        return listener;
    }
    Receiver& ReceiverOf(size_t index) { return *receivers_[index]; }
    std::vector<std::string> Journal()
    {
        std::lock_guard<std::mutex> guard(journal_mutex_);
        // Returns a copy taken under the lock, so the caller can read it while publishers keep
        // appending.
        return journal_;
    }

    ZarniEventCenter* centre_ = nullptr;
    std::mutex journal_mutex_;
    std::vector<std::string> journal_;
    // Outlive every listener: TearDown frees the centre, and its listeners,
    // before the fixture goes.
    std::vector<std::unique_ptr<Receiver>> receivers_;
};

TEST_F(EventCenterTest, EventReachesOnlySubscribersInCreationOrder)
{
    Listen("a", {ZARNI_EVENT_PRODUCT_DATAPOINTS, ZARNI_EVENT_DATAPOINTS_UPDATED});
    Listen("b", {ZARNI_EVENT_DATAPOINTS_UPDATED});
    Listen("c", {});
    centre_->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, nullptr, nullptr, nullptr);
    centre_->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, nullptr, nullptr, nullptr);
    centre_->PublishEvent(ZARNI_EVENT_SCENE_TOKEN, nullptr, nullptr, nullptr);
    // The expected entries show the two subscribed event constants are 1 and 2. "c" subscribes to
    // nothing and SCENE_TOKEN has no subscriber, so neither adds an entry.
    EXPECT_EQ((std::vector<std::string>{"a:1", "a:2", "b:2"}), Journal());
}

TEST_F(EventCenterTest, ParametersArriveOnThePublishersThread)
{
    struct Capture : IZarniEventListenerCallback {
        void OnZarniEvent(int e, void* a, void* b, void* c) override
        {
            event = e;
            params = {a, b, c};
            thread = std::this_thread::get_id();
        }
        int event = 0;
        std::vector<void*> params;
        std::thread::id thread;
    } capture;
    ZarniEventListener* listener = centre_->QueryZarniEventListener();
    listener->SetListenerCallback(&capture);
    listener->SubscribeEvent(ZARNI_EVENT_FIRMWARE_CHECK);
    int x = 0, y = 0, z = 0;
    centre_->PublishEvent(ZARNI_EVENT_FIRMWARE_CHECK, &x, &y, &z);
    EXPECT_EQ(ZARNI_EVENT_FIRMWARE_CHECK, capture.event);
    EXPECT_EQ((std::vector<void*>{&x, &y, &z}), capture.params);
    EXPECT_EQ(std::this_thread::get_id(), capture.thread);
}

TEST_F(EventCenterTest, SubscriptionResults)
{
    ZarniEventListener* listener = Listen("a", {});
    // SubscribeEvent gives 0 when newly added and 1 when already subscribed; UnsubscribeEvent
    // gives 0 when removed and 2 when the event was not subscribed.
    EXPECT_EQ(0, listener->SubscribeEvent(3));
    EXPECT_EQ(1, listener->SubscribeEvent(3));
    EXPECT_EQ(2, listener->UnsubscribeEvent(4));
    EXPECT_EQ(0, listener->UnsubscribeEvent(3));
    EXPECT_EQ(2, listener->UnsubscribeEvent(3));
    centre_->PublishEvent(3, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(EventCenterTest, FreedListenerHearsNothingMore)
{
    ZarniEventListener* listener = Listen("a", {1});
    EXPECT_EQ(0, centre_->FreeZarniEventListener(listener));
    // A second free of the same pointer is refused with -1.
    EXPECT_EQ(-1, centre_->FreeZarniEventListener(listener));
    centre_->PublishEvent(1, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(EventCenterTest, FreeingFromAnotherThreadWaitsForTheDelivery)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto receiver = std::make_unique<Receiver>("slow", &journal_, &journal_mutex_);
    // The hook sets entered, then sleeps 200 ms inside the delivery. The free on the main thread
    // must block until that delivery ends, so finished is already true when it returns.
    receiver->hook = [&](int) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    };
    ZarniEventListener* listener = centre_->QueryZarniEventListener();
    listener->SetListenerCallback(receiver.get());
    listener->SubscribeEvent(2);

    std::thread publisher([&] { centre_->PublishEvent(2, nullptr, nullptr, nullptr); });
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    EXPECT_EQ(0, centre_->FreeZarniEventListener(listener));
    EXPECT_TRUE(finished);
    // The owner may now destroy its receiver; the delivery still running
    // would touch it after the hook.
    receiver.reset();
    publisher.join();
}

TEST_F(EventCenterTest, ListenerMayFreeItselfFromItsCallback)
{
    ZarniEventListener* first = Listen("a", {1});
    Listen("b", {1});
    // "a" frees itself in its own callback. The current publish still reaches "b", and the second
    // publish reaches only "b".
    ReceiverOf(0).hook = [&](int) { EXPECT_EQ(0, centre_->FreeZarniEventListener(first)); };
    centre_->PublishEvent(1, nullptr, nullptr, nullptr);
    centre_->PublishEvent(1, nullptr, nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:1", "b:1"}), Journal());
}

TEST_F(EventCenterTest, ListenerFreedDuringAPublishIsSkipped)
{
    Listen("a", {1});
    ZarniEventListener* second = Listen("b", {1});
    // "a" frees "b" before b's turn, so the publish must skip "b" rather than call a freed
    // listener.
    ReceiverOf(0).hook = [&](int) { centre_->FreeZarniEventListener(second); };
    centre_->PublishEvent(1, nullptr, nullptr, nullptr);
    EXPECT_EQ((std::vector<std::string>{"a:1"}), Journal());
}

TEST_F(EventCenterTest, ReceiverMayFreeTheCentre)
{
    Listen("a", {1});
    Listen("b", {1});
    // Freeing the whole centre from a callback ends the publish: "b" is not called and
    // GetInstanceOnly then returns null.
    ReceiverOf(0).hook = [](int) { ZarniEventCenter::FreeInstance(); };
    centre_->PublishEvent(1, nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, ZarniEventCenter::GetInstanceOnly());
    EXPECT_EQ((std::vector<std::string>{"a:1"}), Journal());
}

TEST_F(EventCenterTest, ListenersComeAndGoWhileOthersPublish)
{
    // Two threads publish nonstop while the main thread creates, subscribes and frees 2000
    // listeners. Each free must succeed even while a publish may be walking the listener list.
    Listen("steady", {2});
    std::atomic<bool> stop{false};
    std::vector<std::thread> publishers;
    for (int i = 0; i < 2; ++i) {
        publishers.emplace_back([&] {
            while (!stop) {
                centre_->PublishEvent(2, nullptr, nullptr, nullptr);
            }
        });
    }
    // Waits until "steady" has been called so the churn starts only once the publishers are
    // running.
    EXPECT_TRUE(WaitUntil([&] { return ReceiverOf(0).Calls() > 0; }));
    // Lives on the stack until the test ends; after the loop no listener refers to it.
    Receiver churn("churn", &journal_, &journal_mutex_);
    for (int i = 0; i < 2000; ++i) {
        ZarniEventListener* listener = centre_->QueryZarniEventListener();
        listener->SetListenerCallback(&churn);
        listener->SubscribeEvent(2);
        EXPECT_EQ(0, centre_->FreeZarniEventListener(listener));
    }
    stop = true;
    for (auto& publisher : publishers) {
        publisher.join();
    }
}

} // namespace
