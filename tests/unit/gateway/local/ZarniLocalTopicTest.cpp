/*
 * Checks the mapping between device topic names and eLocalTopicType. A name is typed by the
 * $zarni/device/ prefix, an id of exactly 16 hexadecimal characters and a known ending; anything
 * else, null included, gives E_LOCAL_TOPIC_OTHER. Templates hold {session_id} where MakeTopic puts
 * an id, and each listed type must read back from its own made topic. The id extractors return 128
 * for a topic that carries no id of that kind, while still setting the type. The MQTT-SN topic
 * test drives the subscribe and register retry states against given times.
 */
#include <string>

#include <gtest/gtest.h>

#include "ZarniLocalTopic.h"

namespace {

// Sixteen lowercase hexadecimal characters, the id length the typing accepts.
const std::string kId = "0123456789abcdef";

TEST(ZarniLocalTopicTest, TopicsAreTypedByPrefixAndSuffix)
{
    struct Case {
        std::string topic;
        eLocalTopicType expected;
    };
    // The endings /pairing, /pairing/result and /pairing/handshake each get their own type, so the
    // whole ending decides. Upper-case hex ids are accepted too.
    const Case cases[] = {
        {"$zarni/device/" + kId + "/info/get", E_LOCAL_TOPIC_INFO_GET},
        {"$zarni/device/" + kId + "/info/get/result", E_LOCAL_TOPIC_INFO_GET_RESULT},
        {"$zarni/device/" + kId + "/pairing/handshake", E_LOCAL_TOPIC_PAIRING_HANDSHAKE},
        {"$zarni/device/" + kId + "/pairing", E_LOCAL_TOPIC_PAIRING},
        {"$zarni/device/" + kId + "/pairing/result", E_LOCAL_TOPIC_PAIRING_RESULT},
        {"$zarni/device/" + kId + "/session/handshake/result", E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT},
        {"$zarni/device/" + kId + "/datapoint/set", E_LOCAL_TOPIC_DATAPOINT_SET},
        {"$zarni/device/" + kId + "/datapoint/set/result", E_LOCAL_TOPIC_DATAPOINT_SET_RESULT},
        {"$zarni/device/" + kId + "/ticket/get", E_LOCAL_TOPIC_TICKET_GET},
        {"$zarni/device/" + kId + "/probe/result", E_LOCAL_TOPIC_PROBE_RESULT},
        {"$zarni/device/0123456789ABCDEF/reset", E_LOCAL_TOPIC_RESET},
        // A template's prefix with another ending.
        {"$zarni/device/" + kId + "/datapoint/other", E_LOCAL_TOPIC_OTHER},
        // Ids are exactly 16 hexadecimal characters.
        {"$zarni/device/0123456789abcde/reset", E_LOCAL_TOPIC_OTHER},
        {"$zarni/device/0123456789abcdef0/reset", E_LOCAL_TOPIC_OTHER},
        {"$zarni/device/0123456789abcdeg/reset", E_LOCAL_TOPIC_OTHER},
        {"$zarni/device/01234567/9abcdef/reset", E_LOCAL_TOPIC_OTHER},
        {"$zarni/device//reset", E_LOCAL_TOPIC_OTHER},
        // The gateway topics are no device topics; nor is the empty name.
        {"$zarni/gateway/" + kId + "/subdevice", E_LOCAL_TOPIC_OTHER},
        {"", E_LOCAL_TOPIC_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(c.expected, ZarniLocalTopic::GetLocalTopicTypeByTopicName(c.topic.c_str()));
    }
    EXPECT_EQ(E_LOCAL_TOPIC_OTHER, ZarniLocalTopic::GetLocalTopicTypeByTopicName(nullptr));
}

TEST(ZarniLocalTopicTest, TemplatesAndTheIdsTakenOut)
{
    EXPECT_EQ("$zarni/device/{session_id}/datapoint/get/result",
              ZarniLocalTopic::GetTopicNameByTopicType(E_LOCAL_TOPIC_DATAPOINT_GET_RESULT));
    // Types without a template, including a value no type uses, give the empty string.
    EXPECT_EQ("", ZarniLocalTopic::GetTopicNameByTopicType(E_LOCAL_TOPIC_OTHER));
    EXPECT_EQ("", ZarniLocalTopic::GetTopicNameByTopicType(E_LOCAL_TOPIC_NONE));
    EXPECT_EQ("", ZarniLocalTopic::GetTopicNameByTopicType(static_cast<eLocalTopicType>(50)));
    // Every type reads back from its own topic.
    for (int value : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 102, 103}) {
        auto type = static_cast<eLocalTopicType>(value);
        std::string topic = ZarniLocalTopic::MakeTopic(type, kId);
        EXPECT_EQ(type, ZarniLocalTopic::GetLocalTopicTypeByTopicName(topic.c_str())) << topic;
    }

    eLocalTopicType type = E_LOCAL_TOPIC_NONE;
    std::string id;
    // A probe topic carries a session id, so the call returns 0 and copies the id out.
    EXPECT_EQ(0, ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(
                     ("$zarni/device/" + kId + "/probe").c_str(), type, id));
    EXPECT_EQ(E_LOCAL_TOPIC_PROBE, type);
    EXPECT_EQ(kId, id);
    id.clear();
    // An info/get topic is typed but has no session id: the call returns 128 and leaves the id
    // empty.
    EXPECT_EQ(128, ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(
                       ("$zarni/device/" + kId + "/info/get").c_str(), type, id));
    EXPECT_EQ(E_LOCAL_TOPIC_INFO_GET, type);
    EXPECT_EQ("", id);
    // A session/handshake topic carries a client id, while pairing/handshake does not; that one
    // gives 128 with the type still set.
    EXPECT_EQ(0, ZarniLocalTopic::GetLocalTopicClientIDFromTopicName(
                     ("$zarni/device/" + kId + "/session/handshake").c_str(), type, id));
    EXPECT_EQ(kId, id);
    EXPECT_EQ(128, ZarniLocalTopic::GetLocalTopicClientIDFromTopicName(
                       ("$zarni/device/" + kId + "/pairing/handshake").c_str(), type, id));
    EXPECT_EQ(E_LOCAL_TOPIC_PAIRING_HANDSHAKE, type);
    EXPECT_EQ(64531u, ZarniLocalTopic::FixedTopicId(E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT));
}

} // namespace

#include "ZarniMQTTSNTopic.h"

namespace {

TEST(ZarniMQTTSNTopicTest, ARequestIsSentThreeTimesThenGivenUp)
{
    for (bool subscribing : {true, false}) {
        SCOPED_TRACE(subscribing);
        ZarniMQTTSNTopic topic(ZarniMQTTSNTopic::kOwnerGateway, "0x2A", 1, 0, "$zarni/device/" + kId + "/info/get", 1);
        EXPECT_EQ(E_LOCAL_TOPIC_INFO_GET, topic.GetTopicType());
        const eTopicState waiting = subscribing ? E_TOPIC_STATE_SUBSCRIBING : E_TOPIC_STATE_REGISTERING;
        const eTopicState again = subscribing ? E_TOPIC_STATE_SUBSCRIBE_TIMEOUT : E_TOPIC_STATE_REGISTER_TIMEOUT;
        const eTopicState given_up = subscribing ? E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP : E_TOPIC_STATE_REGISTER_GIVEN_UP;
        // A wait lasts 1500 from the time the state was set. At +1500 it is still pending; at
        // +1501 it has expired and the state moves to the timeout state.
        int64_t now = 1000;
        topic.SetTopicState(waiting, now);
        EXPECT_FALSE(topic.IsSubRegOvertime(now + 1500));
        EXPECT_TRUE(topic.IsSubRegOvertime(now + 1501));
        EXPECT_EQ(again, topic.GetTopicState());
        // Not waiting: nothing times out.
        EXPECT_FALSE(topic.IsSubRegOvertime(now + 10000));
        now += 1501;
        // Setting the waiting state again starts the next attempt, timed from the new now.
        topic.SetTopicState(waiting, now);
        EXPECT_TRUE(topic.IsSubRegOvertime(now + 1501));
        now += 1501;
        topic.SetTopicState(waiting, now);
        // The third expiry moves to the given-up state and returns false instead of true, so a
        // caller that retries on true stops after three attempts.
        EXPECT_FALSE(topic.IsSubRegOvertime(now + 1501));
        EXPECT_EQ(given_up, topic.GetTopicState());
        EXPECT_EQ(3, topic.GetAttempts());
    }
    ZarniMQTTSNTopic done(ZarniMQTTSNTopic::kOwnerClient, "c", 1, 0x10, "x", 0);
    // A subscribed topic is not waiting, so even 100000 later nothing expires.
    done.SetTopicState(E_TOPIC_STATE_SUBSCRIBED, 0);
    EXPECT_FALSE(done.IsSubRegOvertime(100000));
    EXPECT_EQ("Topic name : x of client c ; Id: 0x10", done.toString());
}

} // namespace
