/*
 * Drives ZarniMQTTClient without a broker: argument checks, refusals while unconnected or stopped,
 * payload and topic limits, the bounded publish queue, message-id wrap, state names, and a connect
 * to a port nothing listens on. The constructor's last argument bounds the queue, so with 3 a
 * fourth queued publish is refused. Queued publishes are accepted with no link, so GetQueuedCount
 * shows whether a call reached the queue. The event hook is static and fires for every client, so
 * the test that sets it clears it again.
 */
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "FreePort.h"
#include "MqttEventRecorder.h"
#include "WaitUntil.h"
#include "ZarniMQTTClient.h"

namespace {

// Builds a loopback address on a port from FreePort, where the tests expect nothing to be
// listening.
std::string ClosedPortAddress() { return "tcp://127.0.0.1:" + std::to_string(FreePort()); }

TEST(ZarniMQTTClientTest, ConnectNeedsAnAddressAndAClientId)
{
    ZarniMQTTClient no_address(1001, "", "id", "", "", 0);
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, no_address.MQTTConnect("", ""));
    ZarniMQTTClient no_id(1002, ClosedPortAddress(), "", "", "", 0);
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, no_id.MQTTConnect("", ""));
    EXPECT_EQ(E_MQTT_NONE, no_id.GetZarniMQTTState());
}

TEST(ZarniMQTTClientTest, WithoutALinkEveryOperationSaysNotConnected)
{
    ZarniMQTTClient client(1001, ClosedPortAddress(), "id", "", "", 0);
    ZarniCore_MQTTMessagePublish message = {"t", 0, "x", 1, 0};
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, client.MQTTSubscribe("t", 0));
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, client.MQTTSubscribeManyTopics({"a", "b"}, {0, 1}));
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, client.MQTTUnsubscribe("t"));
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, client.MQTTPublish(&message));
    // A null message is reported before the link is looked at, and topic and QoS lists of
    // different lengths (two against one) count as a bad argument.
    EXPECT_EQ(ZARNI_ERR_NULL_MESSAGE, client.MQTTPublish(nullptr));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, client.MQTTSubscribeManyTopics({"a", "b"}, {0}));
    // With no link, MQTTDisconnect and WaitForDisconnect return plain -1 rather than a ZARNI_ERR
    // code.
    EXPECT_EQ(-1, client.MQTTDisconnect());
    EXPECT_EQ(-1, client.WaitForDisconnect(100));
}

TEST(ZarniMQTTClientTest, AStoppedClientRefusesAllWork)
{
    ZarniMQTTClient client(1001, ClosedPortAddress(), "id", "", "", 4);
    // Once StopClient has run, every call below returns ZARNI_ERR_STOPPING, even MQTTConnect, and
    // nothing reaches the queue.
    client.StopClient();
    ZarniCore_MQTTMessagePublish message = {"t", 0, "x", 1, 0};
    EXPECT_EQ(ZARNI_ERR_STOPPING, client.MQTTConnect("", ""));
    EXPECT_EQ(ZARNI_ERR_STOPPING, client.MQTTSubscribe("t", 0));
    EXPECT_EQ(ZARNI_ERR_STOPPING, client.MQTTPublish(&message));
    EXPECT_EQ(ZARNI_ERR_STOPPING, client.MQTTPublishBuffer("t", 0, "x", 1, true));
    EXPECT_EQ(0, client.GetQueuedCount());
}

struct BufferCase {
    const char* name;
    int length;
    bool queued;
    int expected;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class PublishBufferTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(PublishBufferTest, LengthDecidesBeforeTheLink)
{
    const BufferCase& c = GetParam();
    ZarniMQTTClient client(1001, ClosedPortAddress(), "id", "", "", 2);
    std::string payload(static_cast<size_t>(c.length), 'x');
    EXPECT_EQ(c.expected, client.MQTTPublishBuffer("t", 0, payload.data(), c.length, c.queued));
    // Only an accepted queued publish adds one to the queue; a direct publish never queues,
    // whatever its result.
    EXPECT_EQ(c.expected == 0 && c.queued ? 1 : 0, client.GetQueuedCount());
}

// Direct publishes allow up to 32768 bytes, so the largest still fails only for lack of a link.
// Queued ones must fit a 2047-byte slot, so 2048 is too large although it is under the direct
// limit.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PublishBufferTest,
    ::testing::Values(BufferCase{"DirectLargest", 32768, false, ZARNI_ERR_NOT_CONNECTED},
                      BufferCase{"DirectTooLarge", 32769, false, ZARNI_ERR_PAYLOAD_TOO_LARGE},
                      BufferCase{"QueuedTooLarge", 32769, true, ZARNI_ERR_PAYLOAD_TOO_LARGE},
                      BufferCase{"QueuedLargerThanASlot", 2048, true, ZARNI_ERR_PAYLOAD_TOO_LARGE},
                      BufferCase{"QueuedLargestSlot", 2047, true, 0}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST(ZarniMQTTClientTest, AFullQueueRefusesTheMessageAndSaysSo)
{
    ZarniMQTTClient client(1001, ClosedPortAddress(), "id", "", "", 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, client.MQTTPublishBuffer("t", 0, "x", 1, true));
    }
    // Cleared so the check below sees only the log line of the refused push.
    CapturedLog::Clear();
    EXPECT_EQ(ZARNI_ERR_QUEUE_FULL, client.MQTTPublishBuffer("t", 0, "x", 1, true));
    EXPECT_TRUE(CapturedLog::Contains("MQTTPublishBuffer Push to queue error!topic:t, len:1 "));
    EXPECT_EQ(3, client.GetQueuedCount());
    std::string topic(1024, 't');
    // A 1024-character topic is refused as too long even on a fresh client whose queue is empty.
    EXPECT_EQ(ZARNI_ERR_TOPIC_TOO_LONG, ZarniMQTTClient(1002, "tcp://x:1", "id", "", "", 3)
                                             .MQTTPublishBuffer(topic.c_str(), 0, "x", 1, true));
}

TEST(ZarniMQTTClientTest, PublishTopicRefusesAPayloadWithoutCode)
{
    ZarniMQTTClient client(1001, ClosedPortAddress(), "id", "", "", 3);
    CapturedLog::Clear();
    // Both refused payloads leave the queue empty; only the third payload is queued, with no link
    // needed.
    EXPECT_EQ(ZARNI_ERR_NULL_MESSAGE, client.PublishTopic("t", 0, "\x00\x00\x01", 3));
    EXPECT_TRUE(CapturedLog::Contains("payload code error![0]"));
    EXPECT_EQ(ZARNI_ERR_NULL_MESSAGE, client.PublishTopic("t", 0, "\x01", 1));
    EXPECT_EQ(0, client.GetQueuedCount());
    EXPECT_EQ(0, client.PublishTopic("t", 0, "\x00\x01\x02", 3));
    EXPECT_EQ(1, client.GetQueuedCount());
}

TEST(ZarniMQTTClientTest, MessageIdsRunFromOneTo65533)
{
    ZarniMQTTClient client(1001, "", "", "", "", 0);
    EXPECT_EQ(1, client.GenMessageID());
    // Draws ids 2 to 65532, so the next draw is the last id, 65533, and the one after wraps to 1.
    for (int id = 2; id < 65533; ++id) {
        client.GenMessageID();
    }
    EXPECT_EQ(65533, client.GenMessageID());
    EXPECT_EQ(1, client.GenMessageID());
}

TEST(ZarniMQTTClientTest, StateNames)
{
    const char* names[] = {"E_MQTT_NONE",         "E_MQTT_CONNECTING",      "E_MQTT_CONNECTED",
                           "E_MQTT_DISCONNECTING", "E_MQTT_DISCONNECTED",    "E_MQTT_CONNECT_FAILURE",
                           "E_MQTT_CONNECT_LOST"};
    for (int state = 0; state < 7; ++state) {
        EXPECT_STREQ(names[state], ZarniMQTTClient::GetStateName(state));
    }
    // Any number outside 0 to 6, above or below, gives the unknown name.
    EXPECT_STREQ("E_MQTT_STATE_UNKNOWN", ZarniMQTTClient::GetStateName(7));
    EXPECT_STREQ("E_MQTT_STATE_UNKNOWN", ZarniMQTTClient::GetStateName(-1));
}

std::atomic<int> g_hook_calls{0};
std::atomic<int> g_hook_client{0};

// Keeps the client number the hook was called with and counts calls; atomics because the test
// thread polls them in WaitUntil while events arrive.
int RecordHook(int, int client_number, void*, void*)
{
    g_hook_client = client_number;
    g_hook_calls.fetch_add(1);
    return 0;
}

// Nothing listens on the port: the library reports the failure, the client
// may try again, and a disconnect on the dead link ends at once.
TEST(ZarniMQTTClientTest, AFailedConnectCanBeRetriedAndDisconnectsAtOnce)
{
    ZarniMQTTClient client(1077, ClosedPortAddress(), "id", "", "", 0);
    MqttEventRecorder recorder;
    client.SetMQTTClientCallback(&recorder);
    ZarniMQTTClient::SetMQTTEventHook(RecordHook);
    // Reset after the hook is in place so only this connect's two events are counted.
    g_hook_calls = 0;

    EXPECT_EQ(0, client.MQTTConnect("", ""));
    // The state is set before the event is told: wait for the event.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Events().size() == 2 && g_hook_calls.load() == 2; }));
    EXPECT_EQ(E_MQTT_CONNECT_FAILURE, client.GetZarniMQTTState());
    EXPECT_EQ((std::vector<int>{ZARNI_MQTT_EVENT_CONNECTING, ZARNI_MQTT_EVENT_CONNECT_FAILURE}), recorder.Events());
    // 1077 is this client's number, which the hook receives as its second argument.
    EXPECT_EQ(1077, g_hook_client.load());
    // Cleared so the hook no longer fires for this or any later client; the retry is checked
    // through the recorder alone.
    ZarniMQTTClient::SetMQTTEventHook(nullptr);

    EXPECT_EQ(0, client.MQTTConnect("", ""));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Events().size() == 4; }));
    EXPECT_EQ(ZARNI_MQTT_EVENT_CONNECT_FAILURE, recorder.Events().back());

    // On the failed link the disconnect returns 2 and sets E_MQTT_DISCONNECTED at once, so a wait
    // with a zero limit already succeeds.
    EXPECT_EQ(2, client.MQTTDisconnect());
    EXPECT_EQ(E_MQTT_DISCONNECTED, client.GetZarniMQTTState());
    EXPECT_EQ(0, client.WaitForDisconnect(0));
}

} // namespace
