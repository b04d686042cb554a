/*
 * Checks how PTPTopic::Split parses "$zarni/<kind>/<id><suffix>" topics, and how Make and Wildcard
 * build them. Each TopicCase is run through one fresh PTPTopic. The result code is always
 * compared. Kind, id and suffix are compared only when the split succeeds. When it is refused, the
 * test checks that the id field was not changed.
 */
#include <string>

#include <gtest/gtest.h>

#include "PTPTopic.h"

namespace {

// The label also becomes the gtest case name. Kind, id and suffix are read only when result is
// kSplitOk.
struct TopicCase {
    const char* label;
    std::string topic;
    PTPTopic::SplitResult result;
    PTPTopic::Kind kind;
    std::string id;
    std::string suffix;
};

// Fills kind with kPTP and leaves id and suffix empty; the test never reads these for a refused
// case.
TopicCase Refused(const char* label, const std::string& topic, PTPTopic::SplitResult result)
{
    return TopicCase{label, topic, result, PTPTopic::kPTP, "", ""};
}

// Lets gtest print a failing case by its label instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const TopicCase& c) { return out << c.label; }

class TopicSplitTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicSplitTest, SplitsOrRefuses)
{
    const TopicCase& c = GetParam();
    PTPTopic topic;
    // A sentinel value, so a refused split can be shown to leave the target's id as it was.
    topic.id = "untouched";
    EXPECT_EQ(c.result, topic.Split(c.topic));
    if (c.result == PTPTopic::kSplitOk) {
        EXPECT_EQ(c.kind, topic.kind);
        EXPECT_EQ(c.id, topic.id);
        EXPECT_EQ(c.suffix, topic.suffix);
    } else {
        EXPECT_EQ("untouched", topic.id);
    }
}

// These bracket the id length: 63 characters split, 64 give kSplitBadId.
const std::string kId63(63, 'a');
const std::string kId64(64, 'a');

// The suffix length counts its leading slash: "/" plus 126 characters (127) is accepted, "/" plus
// 127 (128) is refused. '%' characters in an id are kept as plain text, while blanks, tabs, '+',
// '#' and non-ASCII bytes are refused. The prefix must begin the topic, and "ptpx" is not taken as
// "ptp".
INSTANTIATE_TEST_SUITE_P(
    Topics, TopicSplitTest,
    ::testing::Values(
        TopicCase{"ptp", "$zarni/ptp/gw01/device/sync", PTPTopic::kSplitOk, PTPTopic::kPTP, "gw01", "/device/sync"},
        TopicCase{"ptpo", "$zarni/ptpo/gw01/ptpo_keepalive", PTPTopic::kSplitOk, PTPTopic::kPTPO, "gw01",
                  "/ptpo_keepalive"},
        TopicCase{"id of 63", "$zarni/ptp/" + kId63 + "/devices", PTPTopic::kSplitOk, PTPTopic::kPTP, kId63,
                  "/devices"},
        Refused("id of 64", "$zarni/ptp/" + kId64 + "/devices", PTPTopic::kSplitBadId),
        Refused("id of 5000", "$zarni/ptpo/" + std::string(5000, 'x') + "/optevent", PTPTopic::kSplitBadId),
        Refused("empty id", "$zarni/ptp//ptp_keepalive", PTPTopic::kSplitEmptyId),
        Refused("blank in id", "$zarni/ptp/a b/devices", PTPTopic::kSplitBadId),
        Refused("wildcard in id", "$zarni/ptp/+/devices", PTPTopic::kSplitBadId),
        Refused("hash in id", "$zarni/ptp/#/devices", PTPTopic::kSplitBadId),
        Refused("control in id", "$zarni/ptp/a\tb/devices", PTPTopic::kSplitBadId),
        Refused("utf-8 in id", "$zarni/ptp/\xc3\xa9t\xc3\xa9/devices", PTPTopic::kSplitBadId),
        TopicCase{"format in id", "$zarni/ptp/%s%n%x/devices", PTPTopic::kSplitOk, PTPTopic::kPTP, "%s%n%x",
                  "/devices"},
        Refused("no suffix", "$zarni/ptp/gw01", PTPTopic::kSplitBadSuffix),
        TopicCase{"suffix of 127", "$zarni/ptp/gw01/" + std::string(126, 's'), PTPTopic::kSplitOk, PTPTopic::kPTP,
                  "gw01", "/" + std::string(126, 's')},
        Refused("suffix of 128", "$zarni/ptp/gw01/" + std::string(127, 's'), PTPTopic::kSplitBadSuffix),
        Refused("other service", "$zarni/scene/list", PTPTopic::kSplitNotPlugin),
        Refused("prefix inside", "x/$zarni/ptp/gw01/devices", PTPTopic::kSplitNotPlugin),
        Refused("ptp without slash", "$zarni/ptpx/gw01/devices", PTPTopic::kSplitNotPlugin),
        Refused("empty", "", PTPTopic::kSplitNotPlugin)),
    [](const ::testing::TestParamInfo<TopicCase>& info) {
        // gtest names allow only letters, digits and underscores, so every other character becomes
        // '_'. For example, "id of 63" becomes "id_of_63".
        std::string name;
        for (char c : std::string(info.param.label)) {
            name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// Make puts the kind's segment and the id between the prefix and the suffix. Wildcard puts the
// MQTT single-level "+" in the id's place.
TEST(PTPTopicTest, MakesTopicsAndWildcards)
{
    EXPECT_EQ("$zarni/ptp/gw01/device/set", PTPTopic::Make(PTPTopic::kPTP, "gw01", "/device/set"));
    EXPECT_EQ("$zarni/ptpo/gw01/gwevent", PTPTopic::Make(PTPTopic::kPTPO, "gw01", "/gwevent"));
    EXPECT_EQ("$zarni/ptp/+/devices", PTPTopic::Wildcard(PTPTopic::kPTP, "/devices"));
}

} // namespace
