/*
 * Checks ZarniMQTTPublishQueue, a fixed ring of message slots. Push copies topic, QoS and payload
 * into a slot and can report whether the queue was empty before, Front shows the oldest message
 * without removing it, and Pop frees it. Pushes beyond capacity are refused with
 * ZARNI_ERR_QUEUE_FULL instead of overwriting, and each push is checked against the topic and
 * payload length limits.
 */
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "IZarniMQTTClient.h"
#include "ZarniMQTTPublishQueue.h"

namespace {

// Clamps a negative length to an empty string so the NegativeLength case can still pass -1 to
// Push.
std::string Payload(int length) { return std::string(static_cast<size_t>(length < 0 ? 0 : length), 'p'); }

TEST(ZarniMQTTPublishQueueTest, HoldsCapacityMessagesInOrderAndRefusesTheNext)
{
    ZarniMQTTPublishQueue queue(3);
    bool was_empty = false;
    // was_empty is written on each push: true for the push into an empty queue, false for the
    // next.
    EXPECT_EQ(0, queue.Push("a", 0, "1", 1, &was_empty));
    EXPECT_TRUE(was_empty);
    EXPECT_EQ(0, queue.Push("b", 1, "22", 2, &was_empty));
    EXPECT_FALSE(was_empty);
    EXPECT_EQ(0, queue.Push("c", 2, "333", 3, &was_empty));
    EXPECT_EQ(ZARNI_ERR_QUEUE_FULL, queue.Push("d", 0, "4", 1, &was_empty));
    EXPECT_EQ(3, queue.Size());

    const char* topics[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        const stPubMsg* front = queue.Front();
        ASSERT_NE(nullptr, front);
        EXPECT_STREQ(topics[i], front->topic);
        EXPECT_EQ(i, front->qos);
        EXPECT_EQ(static_cast<unsigned>(i + 1), front->length);
        EXPECT_EQ(std::string(static_cast<size_t>(i + 1), static_cast<char>('1' + i)),
                  std::string(reinterpret_cast<const char*>(front->payload), front->length));
        // Only Pop advances the front, and messages come out in the order they went in.
        queue.Pop();
    }
    EXPECT_EQ(nullptr, queue.Front());
}

TEST(ZarniMQTTPublishQueueTest, FrontStaysUntilPoppedAndSlotsAreReusedAroundTheRing)
{
    ZarniMQTTPublishQueue queue(2);
    // Five rounds of two pushes at capacity two carry the write position past the end of the ring
    // several times.
    for (int round = 0; round < 5; ++round) {
        std::string topic = "t/" + std::to_string(round);
        ASSERT_EQ(0, queue.Push(topic.c_str(), 0, "x", 1, nullptr));
        ASSERT_EQ(0, queue.Push("second", 0, "y", 1, nullptr));
        // A push while the reader still sends from the front must not
        // overwrite it.
        EXPECT_EQ(ZARNI_ERR_QUEUE_FULL, queue.Push("third", 0, "z", 1, nullptr));
        ASSERT_NE(nullptr, queue.Front());
        EXPECT_EQ(topic, queue.Front()->topic);
        queue.Pop();
        EXPECT_STREQ("second", queue.Front()->topic);
        queue.Pop();
        EXPECT_EQ(0, queue.Size());
    }
}

TEST(ZarniMQTTPublishQueueTest, CapacityBelowOneKeepsOneMessage)
{
    ZarniMQTTPublishQueue queue(0);
    // Capacity 0 is raised to 1, so one push succeeds and the next finds the queue full.
    EXPECT_EQ(1, queue.Capacity());
    EXPECT_EQ(0, queue.Push("a", 0, "1", 1, nullptr));
    EXPECT_EQ(ZARNI_ERR_QUEUE_FULL, queue.Push("b", 0, "1", 1, nullptr));
}

struct PushCase {
    const char* name;
    int topic_length; // -1: null topic
    int payload_length;
    bool null_payload;
    int expected;
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class PushLimitTest : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushLimitTest, AcceptsWhatASlotHoldsAndRefusesTheRest)
{
    const PushCase& c = GetParam();
    ZarniMQTTPublishQueue queue(2);
    std::string topic(static_cast<size_t>(c.topic_length < 0 ? 0 : c.topic_length), 't');
    std::string payload = Payload(c.payload_length);
    EXPECT_EQ(c.expected, queue.Push(c.topic_length < 0 ? nullptr : topic.c_str(), 0,
                                     c.null_payload ? nullptr : payload.data(), c.payload_length, nullptr));
    // A refused push must leave nothing queued.
    EXPECT_EQ(c.expected == 0 ? 1 : 0, queue.Size());
    if (c.expected == 0) {
        const stPubMsg* front = queue.Front();
        EXPECT_EQ(topic, front->topic);
        EXPECT_EQ(0, memcmp(payload.data(), front->payload, payload.size()));
    }
}

// Topics hold up to 1023 characters and payloads up to 2047 bytes. A null payload is accepted only
// with length 0, and a null topic or a negative length is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, PushLimitTest,
    ::testing::Values(PushCase{"LongestTopic", 1023, 10, false, 0},
                      PushCase{"TopicTooLong", 1024, 10, false, ZARNI_ERR_TOPIC_TOO_LONG},
                      PushCase{"TopicFarTooLong", 5000, 10, false, ZARNI_ERR_TOPIC_TOO_LONG},
                      PushCase{"LargestPayload", 10, 2047, false, 0},
                      PushCase{"PayloadTooLarge", 10, 2048, false, ZARNI_ERR_PAYLOAD_TOO_LARGE},
                      PushCase{"EmptyPayload", 10, 0, true, 0},
                      PushCase{"NullTopic", -1, 1, false, ZARNI_ERR_BAD_ARGUMENT},
                      PushCase{"NullPayloadWithLength", 10, 5, true, ZARNI_ERR_BAD_ARGUMENT},
                      PushCase{"NegativeLength", 10, -1, false, ZARNI_ERR_BAD_ARGUMENT}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

} // namespace
