/*
 * Tests ZarniMQTTClient and its manager against a Mosquitto broker started fresh for each test.
 * The fixture builds a client numbered 1001 and routes its events and messages to
 * MqttEventRecorder. It connects by calling MQTTConnect and waiting for the CONNECTED event.
 * MqttTestPeer is a second client on the same broker that publishes to the client under test or
 * records what it sends. Several tests kill and restart the broker to check the client's state
 * after a lost link, its publish queue, and the socket options of each new connection.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MosquittoBroker.h"
#include "MqttEventRecorder.h"
#include "MqttTestPeer.h"
#include "CapturedLog.h"
#include "WaitUntil.h"
#include "ZarniMQTTClient.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniTcpNoDelay.h"

namespace {

using Message = MqttTestPeer::Message;

bool SameMessages(const std::vector<Message>& expected, const std::vector<MqttEventRecorder::Message>& got)
{
    // Order matters: counts must be equal, and topics and payloads must match pair by pair.
    if (expected.size() != got.size()) {
        return false;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].topic != got[i].topic || expected[i].payload != got[i].payload) {
            return false;
        }
    }
    return true;
}

class ZarniMQTTClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.Start()); }

    std::unique_ptr<ZarniMQTTClient> MakeClient(int queue_capacity = 0)
    {
        // The number 1001 reappears in the log lines checked below; queue_capacity defaults to 0
        // and the queued-publish tests pass a positive size.
        auto client = std::make_unique<ZarniMQTTClient>(1001, broker_.Address(), "client-under-test", "", "",
                                                        queue_capacity);
        client->SetMQTTClientCallback(&recorder_);
        client->ClientInitialize();
        return client;
    }

    bool Connect(ZarniMQTTClient& client)
    {
        // Both the zero return and the CONNECTED event are required before a test goes on.
        return client.MQTTConnect("", "") == 0 && recorder_.WaitForEvent(ZARNI_MQTT_EVENT_CONNECTED);
    }

    std::unique_ptr<MqttTestPeer> Peer(const std::string& subscribe_to = "")
    {
        return MqttTestPeer::Connected(broker_.Address(), subscribe_to);
    }

    MosquittoBroker broker_;
    MqttEventRecorder recorder_;
};

TEST_F(ZarniMQTTClientTest, ConnectsOnceAndReportsTheEvents)
{
    auto client = MakeClient();
    ASSERT_TRUE(Connect(*client));
    EXPECT_TRUE(client->IsMQTTConnected());
    // A second connect while connected starts nothing.
    EXPECT_EQ(0, client->MQTTConnect("", ""));
    // Exactly one CONNECTING and one CONNECTED event: the second MQTTConnect added none.
    EXPECT_EQ((std::vector<int>{ZARNI_MQTT_EVENT_CONNECTING, ZARNI_MQTT_EVENT_CONNECTED}), recorder_.Events());

    EXPECT_EQ(0, client->MQTTDisconnect());
    EXPECT_EQ(0, client->WaitForDisconnect(3000));
    EXPECT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_DISCONNECTED));
    // A second disconnect is expected to return 2, the same code StopClient gives below once the
    // link is gone.
    EXPECT_EQ(2, client->MQTTDisconnect());
}

TEST_F(ZarniMQTTClientTest, ReceivesOnTopicsSubscribedOneByOneAndManyAtOnce)
{
    auto client = MakeClient();
    ASSERT_TRUE(Connect(*client));
    ASSERT_EQ(0, client->MQTTSubscribe("one/topic", 1));
    ASSERT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_SUBSCRIBED));
    // Clears the captured log so the count below sees only the two many-topic subscriptions.
    CapturedLog::Clear();
    ASSERT_EQ(0, client->SubscribeManyTopics({{"many/a", 0}, {"many/b/#", 1}}));
    ASSERT_EQ(0, client->SubscribeManyTopics_({"list/x", "list/y"}, {1, 0}));
    // Each of SubscribeManyTopics and SubscribeManyTopics_ logs one success line, so a count of 2
    // means both completed.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("ZarniMQTTClient 1001 subscribe many topic succeed.") == 2; }));
    EXPECT_TRUE(CapturedLog::Contains("ZarniMQTTClient 1001 subscribing many topics many/a|many/b/#"));

    // Covers a match deep under many/b/#, a payload with NUL and 0xff bytes, and an empty payload,
    // all expected unchanged and in order.
    std::vector<Message> sent = {{"one/topic", "1"}, {"many/a", "2"}, {"many/b/deep/er", "3"},
                                 {"list/x", std::string("\0\x01\xff", 3)}, {"list/y", ""}};
    auto peer = Peer();
    for (const Message& message : sent) {
        ASSERT_TRUE(peer->Publish(message.topic, message.payload));
    }
    ASSERT_TRUE(recorder_.WaitForMessages(sent.size()));
    EXPECT_TRUE(SameMessages(sent, recorder_.Messages()));

    EXPECT_EQ(0, client->MQTTUnsubscribe("one/topic"));
    ASSERT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_UNSUBSCRIBED));
    // The unsubscribed topic should not come back, so the one extra message is expected to be
    // "last".
    ASSERT_TRUE(peer->Publish("one/topic", "gone"));
    ASSERT_TRUE(peer->Publish("many/a", "last"));
    ASSERT_TRUE(recorder_.WaitForMessages(sent.size() + 1));
    EXPECT_EQ("last", recorder_.Messages().back().payload);
}

TEST_F(ZarniMQTTClientTest, PublishesDirectAndQueuedMessagesInOrder)
{
    auto client = MakeClient(8);
    auto peer = Peer("out/#");
    ASSERT_TRUE(Connect(*client));
    ZarniCore_MQTTMessagePublish direct = {"out/direct", 1, "d", 1, 0};
    EXPECT_EQ(0, client->MQTTPublish(&direct));
    // The direct message is received before anything is queued, so it is first in the peer's list.
    ASSERT_TRUE(peer->WaitForMessages(1));
    for (int i = 0; i < 5; ++i) {
        std::string payload = "q" + std::to_string(i);
        // QoS alternates between 0 and 1 across the five queued messages.
        EXPECT_EQ(0, client->MQTTPublishBuffer("out/queued", i % 2, payload.data(), static_cast<int>(payload.size()),
                                               true));
    }
    std::string largest(2047, 'L');
    EXPECT_EQ(0, client->PublishTopic("out/largest", 1, largest.data(), static_cast<int>(largest.size())));
    EXPECT_EQ(0, client->PublishMessage("out/plain", "p", 1));
    // 8 = the direct one, five buffered, the largest and the plain one.
    ASSERT_TRUE(peer->WaitForMessages(8));
    std::vector<Message> got = peer->Messages();
    EXPECT_EQ("d", got[0].payload);
    // Queued messages keep their order; the direct one may overtake them.
    std::vector<std::string> queued;
    for (const Message& message : got) {
        if (message.topic != "out/direct" && message.topic != "out/plain") {
            queued.push_back(message.payload);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"q0", "q1", "q2", "q3", "q4", largest}), queued);
}

// The queue fills while the link is down; nothing is lost or reordered when
// the link comes up, and the sender is woken by the link alone.
TEST_F(ZarniMQTTClientTest, MessagesQueuedWhileDisconnectedGoOutOnConnect)
{
    // Capacity 3, filled before any connect, so the fourth publish is refused.
    auto client = MakeClient(3);
    auto peer = Peer("late/#");
    for (int i = 0; i < 3; ++i) {
        std::string payload = std::to_string(i);
        ASSERT_EQ(0, client->MQTTPublishBuffer("late/t", 1, payload.data(), 1, true));
    }
    EXPECT_EQ(ZARNI_ERR_QUEUE_FULL, client->MQTTPublishBuffer("late/t", 1, "x", 1, true));
    ASSERT_TRUE(Connect(*client));
    ASSERT_TRUE(peer->WaitForMessages(3));
    // The queue must drain fully once the peer has all three.
    ASSERT_TRUE(WaitUntil([&] { return client->GetQueuedCount() == 0; }));
    std::vector<Message> got = peer->Messages();
    ASSERT_EQ(3u, got.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::to_string(i), got[static_cast<size_t>(i)].payload);
    }
}

// More messages than the in-flight window: the sender has to wait for
// completions and be woken by them.
TEST_F(ZarniMQTTClientTest, ALongBurstThroughTheQueueArrivesWhole)
{
    const int count = 2000;
    // The capacity equals the burst, so every publish fits and any refusal fails the test at once.
    auto client = MakeClient(count);
    auto peer = Peer("burst");
    ASSERT_TRUE(Connect(*client));
    for (int i = 0; i < count; ++i) {
        std::string payload = std::to_string(i);
        ASSERT_EQ(0, client->MQTTPublishBuffer("burst", 1, payload.data(), static_cast<int>(payload.size()), true));
    }
    // Up to 30 s for all 2000 messages, each of which must then sit at its own index.
    ASSERT_TRUE(peer->WaitForMessages(count, 30000));
    std::vector<Message> got = peer->Messages();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(std::to_string(i), got[static_cast<size_t>(i)].payload);
    }
    // Once everything is delivered, no publish may stay in flight.
    EXPECT_TRUE(WaitUntil([&] { return client->GetInFlightCount() == 0; }));
}

TEST_F(ZarniMQTTClientTest, ALostLinkIsReportedAndStoppingThenReturnsAtOnce)
{
    auto client = MakeClient(4);
    ASSERT_TRUE(Connect(*client));
    broker_.Kill();
    ASSERT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_CONNECT_LOST));
    // The state changes to lost without any call from the test.
    EXPECT_EQ(E_MQTT_CONNECT_LOST, client->GetZarniMQTTState());
    // Kept for the next link.
    EXPECT_EQ(0, client->MQTTPublishBuffer("kept", 1, "k", 1, true));
    // Subscribing needs a live link, unlike buffered publishing.
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, client->MQTTSubscribe("t", 0));

    // Stopping after a lost link returns 2 at once and leaves the state DISCONNECTED, so the wait
    // that follows has nothing to wait for.
    EXPECT_EQ(2, client->StopClient());
    EXPECT_EQ(E_MQTT_DISCONNECTED, client->GetZarniMQTTState());
    EXPECT_EQ(0, client->WaitForDisconnect(100));
    // A stopped client refuses any new connect.
    EXPECT_EQ(ZARNI_ERR_STOPPING, client->MQTTConnect("", ""));
}

TEST_F(ZarniMQTTClientTest, AQueuedMessageOutlivesALostLink)
{
    auto client = MakeClient(4);
    ASSERT_TRUE(Connect(*client));
    broker_.Kill();
    ASSERT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_CONNECT_LOST));
    ASSERT_EQ(0, client->MQTTPublishBuffer("kept", 1, "k", 1, true));
    ASSERT_TRUE(broker_.Start());
    // The peer subscribes on the restarted broker before the client reconnects, so it cannot miss
    // the flushed message.
    auto peer = Peer("kept");
    ASSERT_EQ(0, client->MQTTConnect("", ""));
    ASSERT_TRUE(peer->WaitForMessages(1));
    EXPECT_EQ("k", peer->Messages()[0].payload);
}

// Without it each small publish right behind another waits for the broker's
// delayed acknowledgement of the one before.
bool LinkHasNagleOff(const std::string& address)
{
    std::vector<int> sockets = ZarniTcpNoDelay::FindSockets(address);
    // Finding no socket counts as failure, so a check made with the link down cannot pass.
    if (sockets.empty()) {
        ADD_FAILURE() << "no socket to " << address;
        return false;
    }
    for (int fd : sockets) {
        if (!ZarniTcpNoDelay::IsSet(fd)) {
            // ADD_FAILURE names the offending socket without ending the test; the false result
            // also fails the caller's EXPECT.
            ADD_FAILURE() << "socket " << fd << " to " << address << " has Nagle on";
            return false;
        }
    }
    return true;
}

TEST_F(ZarniMQTTClientTest, EveryConnectionHasNagleOffFromItsStart)
{
    auto client = MakeClient(4);
    ASSERT_TRUE(Connect(*client));
    EXPECT_TRUE(LinkHasNagleOff(broker_.Address()));

    broker_.Kill();
    ASSERT_TRUE(recorder_.WaitForEvent(ZARNI_MQTT_EVENT_CONNECT_LOST));
    ASSERT_TRUE(broker_.Start());
    ASSERT_EQ(0, client->MQTTConnect("", ""));
    // The first CONNECTED event stays in the recorder, so a count of 2 marks the reconnection.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<int> events = recorder_.Events();
        return std::count(events.begin(), events.end(), ZARNI_MQTT_EVENT_CONNECTED) == 2;
    }));
    EXPECT_TRUE(LinkHasNagleOff(broker_.Address()));
}

TEST_F(ZarniMQTTClientTest, ManagerClearStopsConnectedClientsWithoutHanging)
{
    ZarniMQTTClientManager manager;
    std::vector<int> numbers;
    for (int i = 0; i < 3; ++i) {
        // Each query returns the number by which the manager finds the client; the clients are
        // connected and checked one at a time.
        numbers.push_back(
            manager.ZarniCore_QueryZarniMQTTClient(broker_.Address(), "managed-" + std::to_string(i), "", ""));
        ZarniMQTTClient* client = manager.GetZarniMQTTClient(numbers.back());
        ASSERT_EQ(0, client->MQTTConnect("", ""));
        ASSERT_TRUE(WaitUntil([client] { return client->IsMQTTConnected(); }));
    }
    // One of them loses its link first: its stop must not wait for a
    // disconnection that can no longer come.
    ASSERT_EQ(0, manager.ZarniCore_DestroyZarniMQTTClient(numbers[0]));
    broker_.Kill();
    ZarniMQTTClient* survivor = manager.GetZarniMQTTClient(numbers[1]);
    // Clear starts only after a remaining client has seen its link lost.
    ASSERT_TRUE(WaitUntil([survivor] { return survivor->GetZarniMQTTState() == E_MQTT_CONNECT_LOST; }));
    // Waiting for ever would hang here; the margin is for loaded machines.
    auto started = std::chrono::steady_clock::now();
    manager.Clear();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Clear leaves no client behind.
    EXPECT_EQ(0, manager.GetClientCount());
}

} // namespace
