/*
 * Tests the trigger manager on a real IPC connection to a mosquitto broker, with an MQTT peer
 * standing in for the engine. SetUp starts the broker and sets the connection properties before
 * the fixture and the manager come up. It then waits for the manager's subscriptions before any
 * test publishes. The tests cover four areas: the answers to execute requests, linkage to a
 * delayed trigger, how trigger lists are published, and how the request queue and list rate hold
 * up under floods. The last test checks the datapoint updates sent to the engine. Heard and
 * WaitHeard read the engine's received messages by topic.
 */
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "EngineRequestBudget.h"
#include "IPCManager.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TriggerFixture.h"
#include "WaitUntil.h"
#include "XDataPoint.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniTriggerManager.h"

namespace {

// The trigger manager on a real IPC connection to a real mosquitto, with an
// engine peer that hears every "$zarni/trigger/" message.
class TriggerEngineLinkTest : public TriggerFixture {
protected:
    void SetUp() override
    {
        // The broker and the ptp address go in first, because ConnectToIPC reaches the broker
        // through these properties.
        ASSERT_TRUE(broker_.Start());
        Property::GetInstance()->SetProperty(PropertyKey::kPtpIp, "127.0.0.1");
        Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, broker_.port());
        TriggerFixture::SetUp();
        // An ASSERT inside TriggerFixture::SetUp returns only from that function, so this check
        // keeps SetUp from going on after it.
        if (HasFatalFailure()) {
            return;
        }
        // The wildcard lets the engine hear the result, list, update and datapoint topics alike.
        engine_ = MqttTestPeer::Connected(broker_.Address(), "$zarni/trigger/#");
        ASSERT_TRUE(engine_);
        manager_ = std::make_unique<ZarniTriggerManager>(lock_, &store_, &host_);
        manager_->Start();
        ASSERT_EQ(0, manager_->ConnectToIPC());
        // SetUp waits until both subscription log lines appear. Requests published before that
        // could be lost.
        ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") >= 2; }, 10000));
    }

    void TearDown() override
    {
        // The manager goes before the IPC singleton it is connected through.
        manager_.reset();
        IPCManager::FreeInstance();
    }

    void Add(uint32_t id, bool enable, const std::string& actions, const std::string& conditions = "")
    {
        AddTo(*manager_, id, enable, actions, conditions);
    }

    // The engine's messages on a topic, from the first after skip.
    std::vector<std::string> Heard(const std::string& topic)
    {
        // Payloads are kept raw and in arrival order, trailing newline included. That is why each
        // expected answer appends "\n".
        std::vector<std::string> payloads;
        for (const MqttTestPeer::Message& message : engine_->Messages()) {
            if (message.topic == topic) {
                payloads.push_back(message.payload);
            }
        }
        return payloads;
    }

    bool WaitHeard(const std::string& topic, size_t count)
    {
        return WaitUntil([&] { return Heard(topic).size() >= count; }, 10000);
    }

    MosquittoBroker broker_;
    std::unique_ptr<MqttTestPeer> engine_;
    std::unique_ptr<ZarniTriggerManager> manager_;
};

// Each trigger uses this single action, so host_.Sets() counts how many executions actually ran.
const char* kSet = R"({"type":1,"mac":"A1","product_id":"P","datapoints":[{"index":1,"type":2,"value":3}]})";

TEST_F(TriggerEngineLinkTest, EveryExecuteRequestGetsItsAnswerAndOnlyWellFormedOnesGetOne)
{
    // Trigger 101 is enabled and 102 is disabled.
    Add(101, true, kSet);
    Add(102, false, kSet);
    // The expected answers cover each case. Id 0 gets -2, unknown 999 gets -1, and disabled 102
    // gets -3. Text that is not JSON, a missing trigger_id or a null trigger_id get no answer at
    // all. A missing msg_id is answered as 0, and the largest 32-bit msg_id comes back intact.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"trigger_id":0,"msg_id":5})", R"({"desc":"id invalid","msg_id":5,"result":-2,"trigger_id":0})"},
        {R"({"trigger_id":999,"msg_id":6})",
         R"({"desc":"trigger not exists","msg_id":6,"result":-1,"trigger_id":999})"},
        {R"({"trigger_id":102,"msg_id":7})", R"({"desc":"unknown","msg_id":7,"result":-3,"trigger_id":102})"},
        {"not json", ""},
        {R"({"msg_id":8})", ""},
        {R"({"trigger_id":null})", ""},
        {R"({"trigger_id":101})", R"({"desc":"succeed","msg_id":0,"result":0,"trigger_id":101})"},
        {R"({"trigger_id":101,"msg_id":4294967295})",
         R"({"desc":"succeed","msg_id":4294967295,"result":0,"trigger_id":101})"},
    };
    std::vector<std::string> expected;
    // All requests go out before any waiting. Cases with an empty answer add nothing to expected.
    for (const auto& [request, answer] : cases) {
        ASSERT_TRUE(engine_->Publish(ZarniTriggerManager::kTopicExecute, request, 0));
        if (!answer.empty()) {
            expected.push_back(answer + "\n");
        }
    }
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicResult, expected.size()));
    // Waiting for idle after the count is reached makes sure no later answer or set is still in
    // progress when the results are compared.
    manager_->WaitIdle();
    EXPECT_EQ(expected, Heard(ZarniTriggerManager::kTopicResult));
    // Two sets ran, one for each execute of trigger 101.
    EXPECT_EQ(2u, host_.Sets().size());
}

TEST_F(TriggerEngineLinkTest, ALinkageToADelayTriggerTellsTheEngineToStartItsDelay)
{
    // Trigger 101 carries a 30-second delay condition, and 102's condition links to it.
    Add(101, true, kSet, R"({"type":7,"delay":30,"last_trigger_time":0})");
    Add(102, true, R"({"type":3,"triggers":[101]})");
    ASSERT_TRUE(engine_->Publish(ZarniTriggerManager::kTopicExecute, R"({"trigger_id":102,"msg_id":1})", 0));
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicResult, 2));
    EXPECT_EQ((std::vector<std::string>{R"({"desc":"unknown","msg_id":0,"result":1,"trigger_id":101})"
                                        "\n",
                                        R"({"desc":"succeed","msg_id":1,"result":0,"trigger_id":102})"
                                        "\n"}),
              Heard(ZarniTriggerManager::kTopicResult));
    // Executing 102 answers for 101 with result 1 and msg_id 0, ahead of 102's own success. No set
    // runs, because 101 waits for the engine to start its delay.
    EXPECT_TRUE(host_.Sets().empty());
}

TEST_F(TriggerEngineLinkTest, TheListGoesOutOneTriggerAMessageWithoutActions)
{
    Add(101, true, kSet, R"({"type":5,"date":9})");
    Add(102, false, kSet);
    Add(103, true, kSet);
    // Any payload on this topic asks for the list.
    ASSERT_TRUE(engine_->Publish(ZarniTriggerManager::kTopicPublish, "anything", 0));
    // The list arrives as one message per trigger. The first message carries "all" and the rest
    // carry "add". Actions are emptied while conditions are kept.
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicList, 3));
    EXPECT_EQ((std::vector<std::string>{
                  R"({"action":"all","triggers":[{"actions":[],"conditions":[{"date":9,"type":5}],"enable":true,)"
                  R"("name":"t101","trigger_id":101}]})"
                  "\n",
                  R"({"action":"add","triggers":[{"actions":[],"conditions":[],"enable":false,"name":"t102",)"
                  R"("trigger_id":102}]})"
                  "\n",
                  R"({"action":"add","triggers":[{"actions":[],"conditions":[],"enable":true,"name":"t103",)"
                  R"("trigger_id":103}]})"
                  "\n"}),
              Heard(ZarniTriggerManager::kTopicList));
    // Each add told the engine "new" first, in the order of the adds.
    std::vector<std::string> updates = Heard(ZarniTriggerManager::kTopicUpdate);
    // Each of the three adds produced an update. Index 1 is trigger 102's.
    ASSERT_EQ(3u, updates.size());
    EXPECT_EQ(R"({"action":"new","trigger":{"actions":[],"conditions":[],"enable":false,"name":"t102",)"
              R"("trigger_id":102},"trigger_id":102})"
              "\n",
              updates[1]);
}

// Any client of the local broker may send the engine's requests. While the
// automation thread is held up (here by the automation lock, which the
// test keeps), a flood of list requests and of executes waits in a queue
// that stays bounded; once it has run, honest requests are answered as
// before. The flood's executes lack a trigger id, so that they get no
// answer and only lists come back.
TEST_F(TriggerEngineLinkTest, AFloodOfEngineRequestsWaitsInABoundedQueueAndHonestRequestsRunAfterIt)
{
    const uint32_t kFirst = 1001;
    const uint32_t kTriggers = 200;
    // With 200 triggers, each list is 200 messages.
    for (uint32_t id = kFirst; id < kFirst + kTriggers; ++id) {
        Add(id, true, kSet);
    }
    manager_->WaitIdle();
    std::unique_ptr<MqttTestPeer> flooder = MqttTestPeer::Connected(broker_.Address());
    ASSERT_TRUE(flooder);
    // The flood has 100 more rounds than the budget, so exactly 100 executes are dropped, as the
    // log check after release shows.
    const size_t kRounds = EngineRequestBudget::kMaxRequests + 100;
    {
        // Holding the automation lock blocks the manager's thread, so the flooded requests pile up
        // in its queue.
        std::unique_lock<std::mutex> hold(lock_);
        for (size_t i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(flooder->Publish(ZarniTriggerManager::kTopicPublish, "again", 0));
            ASSERT_TRUE(
                flooder->Publish(ZarniTriggerManager::kTopicExecute, R"({"msg_id":)" + std::to_string(i) + "}", 0));
        }
        // One publisher's messages arrive in order: after the last, all are in.
        ASSERT_TRUE(flooder->Publish(ZarniTriggerManager::kTopicPublish, "last", 0));
        // The "last" log line shows that every flood message has been received by the manager.
        ASSERT_TRUE(WaitUntil(
            [] { return CapturedLog::Contains("ZarniTriggerManager::OnRecvTopicTriggerPublish message: last"); },
            10000));
        // The first request holds the thread; one list waits, and at most
        // the budget of executes.
        EXPECT_LE(manager_->PendingJobs(), EngineRequestBudget::kMaxRequests + 1);
        // The warning is logged once, not once per dropped request.
        EXPECT_EQ(1, CapturedLog::CountContaining("engine requests come faster than they run"));
    }
    // Once the lock is released, the queued requests run until the queue is empty.
    manager_->WaitIdle();
    EXPECT_EQ(1, CapturedLog::Count("ZarniTriggerManager dropped 100 engine requests"));
    ASSERT_TRUE(engine_->Publish(ZarniTriggerManager::kTopicExecute, R"({"trigger_id":1001,"msg_id":77})", 0));
    ASSERT_TRUE(engine_->Publish(ZarniTriggerManager::kTopicPublish, "honest", 0));
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicResult, 1));
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicList, 3 * kTriggers));
    manager_->WaitIdle();
    EXPECT_EQ((std::vector<std::string>{R"({"desc":"succeed","msg_id":77,"result":0,"trigger_id":1001})"
                                        "\n"}),
              Heard(ZarniTriggerManager::kTopicResult));
    // Only the honest execute ran a set. The flood's executes had no trigger id.
    EXPECT_EQ(1u, host_.Sets().size());
    // The flood's lists were two (the one that held the thread and the one
    // that waited); the honest request got the third, whole.
    std::vector<std::string> lists = Heard(ZarniTriggerManager::kTopicList);
    ASSERT_EQ(3 * kTriggers, lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        // For example, i = 0 gives id 1001 and "all", i = 1 gives 1002 and "add", and i = 200
        // starts the second list at 1001 with "all". Each list must therefore arrive whole and not
        // interleaved with another.
        const uint32_t id = kFirst + static_cast<uint32_t>(i % kTriggers);
        EXPECT_NE(std::string::npos, lists[i].find(std::string(R"("action":")") + (i % kTriggers ? "add" : "all")));
        EXPECT_NE(std::string::npos, lists[i].find(R"("trigger_id":)" + std::to_string(id) + "}"));
    }
}

// Each list is a message per trigger, handed to the broker link faster than
// it can send them: however often the engine asks, lists go out at most once
// an interval, and the last request still gets a list after it.
TEST_F(TriggerEngineLinkTest, ListsGoOutAtMostOnceAnIntervalAndTheLastRequestGetsOne)
{
    for (uint32_t id = 1001; id <= 1050; ++id) {
        Add(id, true, kSet);
    }
    manager_->WaitIdle();
    std::unique_ptr<MqttTestPeer> flooder = MqttTestPeer::Connected(broker_.Address());
    ASSERT_TRUE(flooder);
    const auto start = std::chrono::steady_clock::now();
    // A thousand list requests plus a final one are sent without any pause between them.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(flooder->Publish(ZarniTriggerManager::kTopicPublish, "again", 0));
    }
    ASSERT_TRUE(flooder->Publish(ZarniTriggerManager::kTopicPublish, "last", 0));
    const std::string last = "ZarniTriggerManager::OnRecvTopicTriggerPublish message: last";
    ASSERT_TRUE(WaitUntil([&] { return CapturedLog::Contains(last); }, 10000));
    manager_->WaitIdle();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string sent = "ZarniTriggerManager sends the list of 50 triggers";
    const int lists = CapturedLog::Count(sent);
    EXPECT_GE(lists, 1);
    // Lists are bounded by one plus the whole intervals elapsed. For example, 2.5 intervals allow
    // at most 3 lists.
    EXPECT_LE(lists, 1 + elapsed / EngineRequestBudget::kListInterval);
    std::vector<std::string> lines = CapturedLog::Lines();
    // A "sent" line must come after the line that received "last", so the final request was still
    // answered with a list.
    auto asked = std::find(lines.begin(), lines.end(), last);
    EXPECT_NE(lines.end(), std::find(asked, lines.end(), sent));
}

TEST_F(TriggerEngineLinkTest, ADatapointEventTellsTheEngineTheChangedIndexesTheDeviceHas)
{
    std::pair<IAutomationHost::EventDevice, XDeviceDataPoint> device;
    // The device has datapoint 1 (true) and datapoint 3 (42). Index 2 in the list is one the
    // device lacks.
    device.first = {"P9", "0A0B", true};
    device.second.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{1}, true));
    device.second.AddDataPoint(std::make_unique<XDataPoint>(3, int32_t{42}));
    std::vector<int> indexes = {3, 2, 1};
    // The changed datapoints go out in the order the indexes list them, 3 and then 1. Index 2 is
    // skipped and logged.
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, &device, &indexes, nullptr);
    std::pair<IAutomationHost::EventDevice, XDeviceDataPoint> bare;
    bare.first = {"P8", "0C", false};
    // With the device given as the third argument and no first, the message carries only the MAC
    // and product id, with no datapoints key.
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, nullptr, &indexes, &bare);
    // No indexes means no message, so only two messages are heard.
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, &device, nullptr, nullptr);
    ASSERT_TRUE(WaitHeard(ZarniTriggerManager::kTopicDataPointUpdate, 2));
    manager_->WaitIdle();
    EXPECT_EQ((std::vector<std::string>{R"({"datapoints":[{"index":3,"type":4,"value":42},)"
                                        R"({"index":1,"type":1,"value":true}],"mac":"0A0B","product_id":"P9"})"
                                        "\n",
                                        R"({"mac":"0C","product_id":"P8"})"
                                        "\n"}),
              Heard(ZarniTriggerManager::kTopicDataPointUpdate));
    EXPECT_TRUE(CapturedLog::AnyContains("Get data point error![index:2]"));
}

} // namespace
