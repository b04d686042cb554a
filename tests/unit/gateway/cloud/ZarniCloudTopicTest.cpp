/*
 * Table-driven checks of cloud topic parsing and formatting. Each topic string is mapped to a
 * numeric type and, separately, a device id is read from the text after the slash; formatting
 * fills a type's pattern with an id.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ZarniCloudTopic.h"

namespace {

struct TopicCase {
    const char* topic;
    int type;
    int id_result;
    int device_id;
};

// Lets gtest print a case as its topic string instead of raw bytes.
void PrintTo(const TopicCase& c, std::ostream* os) { *os << c.topic; }

class CloudTopicTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(CloudTopicTest, TypeAndDeviceIdFollowTheTable)
{
    const TopicCase& c = GetParam();
    EXPECT_EQ(c.type, GetCloudTopicTypeByTopicName(c.topic));
    // Seeded with -7 and compared only when parsing reports success, so a failed parse is never
    // checked against the seed.
    int device_id = -7;
    EXPECT_EQ(c.id_result, GetDeviceIDFromCloudTopicName(c.topic, device_id));
    if (c.id_result == 0) {
        EXPECT_EQ(c.device_id, device_id);
    }
}

constexpr int kNoId = ZARNI_ERR_TOPIC_WITHOUT_DEVICE_ID;

// Type and id are parsed independently. "$2/9" yields id 9 yet type 100, and "$a/result" is type
// 10 with id 0. Digits are read up to the first non-digit, so "12abc" gives 12 and "abc" gives 0.
// A minus sign is accepted, and a value past 2147483647 yields kNoId.
INSTANTIATE_TEST_SUITE_P(
    Topics, CloudTopicTest,
    ::testing::Values(TopicCase{"$7/123", 7, 0, 123}, TopicCase{"$e", 14, kNoId, 0}, TopicCase{"$ex", 100, kNoId, 0},
                      TopicCase{"$2", 2, kNoId, 0}, TopicCase{"$2/9", 100, 0, 9}, TopicCase{"$a/result", 10, 0, 0},
                      TopicCase{"$a/other", 10, 0, 0}, TopicCase{"$w/100001", 32, 0, 100001},
                      TopicCase{"$x/5", 33, 0, 5}, TopicCase{"$k/5", 20, 0, 5}, TopicCase{"$7/", 7, kNoId, 0},
                      TopicCase{"$7", 100, kNoId, 0}, TopicCase{"$zarni/device/1", 100, kNoId, 0},
                      TopicCase{"$q/44", 100, 0, 44}, TopicCase{"7/1", 100, kNoId, 0},
                      TopicCase{"", 100, kNoId, 0}, TopicCase{"$7/12abc", 7, 0, 12},
                      TopicCase{"$7/abc", 7, 0, 0}, TopicCase{"$7/-3", 7, 0, -3},
                      TopicCase{"$7/99999999999", 7, kNoId, 0}, TopicCase{"$7/2147483647", 7, 0, 2147483647}));

TEST(CloudTopicFormatTest, FillsTheDeviceIdAndKnowsOnlyTableTypes)
{
    // Type 10 ignores the id 7 and formats as "$a/result". Types 11 and 23 have no pattern and
    // give an empty string, and type 100 has a null pattern.
    EXPECT_EQ("$4/100001", ZarniCloudTopic::Format(4, 100001));
    EXPECT_EQ("$a/result", ZarniCloudTopic::Format(10, 7));
    EXPECT_EQ("$e", ZarniCloudTopic::Format(14));
    EXPECT_EQ("", ZarniCloudTopic::Format(11, 1));
    EXPECT_EQ("", ZarniCloudTopic::Format(23, 1));
    EXPECT_EQ(nullptr, ZarniCloudTopic::Pattern(100));
}

} // namespace
