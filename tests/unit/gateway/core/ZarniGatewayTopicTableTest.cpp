/*
 * Checks how ZarniGatewayTopicTable sorts topic strings into topic types by a fixed prefix and
 * suffix, which topic types have a template string, and how ZarniGatewayPayload names request
 * types and marks the subdevice ones. Each test walks a table of cases and tags every failed
 * expectation with its input, so one run reports all mismatches rather than stopping at the first.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "ZarniGatewayPayload.h"
#include "ZarniGatewayTopicTable.h"

namespace {

// Pairs a topic string with the type the lookup must return; type is an int so it can hold any
// E_GW_TOPIC_* value.
struct TopicCase {
    const char* topic;
    int type;
};

TEST(ZarniGatewayTopicTable, TellsEachTopicByPrefixAndSuffix)
{
    // Every case is checked on its own, so order does not matter; the last case has a different
    // second level, so no gateway prefix matches it.
    const TopicCase cases[] = {
        {"$zarni/gateway/0011223344556677/subdevice", E_GW_TOPIC_SUBDEVICE},
        {"$zarni/gateway/0011223344556677/module", E_GW_TOPIC_MODULE},
        {"$zarni/gateway/session/0011223344556677/result", E_GW_TOPIC_RESULT},
        {"$zarni/gateway/0011223344556677/event", E_GW_TOPIC_EVENT},
        {"$zarni/gateway/0011223344556677/subdevice/operation", E_GW_TOPIC_SUBDEVICE_OPERATION},
        // The suffix must end the topic: not the subdevice or operation topic.
        {"$zarni/gateway/0011223344556677/subdevice/operation/result", E_GW_TOPIC_SUBDEVICE_OPERATION_RESULT},
        {"$zarni/gateway/0011223344556677/subdevice/sync", E_GW_TOPIC_SUBDEVICE_SYNC},
        // The text between prefix and suffix is not examined.
        {"$zarni/gateway/x/module", E_GW_TOPIC_MODULE},
        {"$q/12345", E_GW_TOPIC_CLOUD_SUBDEVICE},
        {"$r/12345", E_GW_TOPIC_CLOUD_MODULE},
        {"$s/12345", E_GW_TOPIC_CLOUD_RESULT},
        {"$v", E_GW_TOPIC_CLOUD_EVENT},
        // A first level of three characters is no relay level.
        {"$qq/12345", E_GW_TOPIC_UNKNOWN},
        {"$x/12345", E_GW_TOPIC_UNKNOWN},
        // Shorter than prefix and suffix together, and the empty slot 0.
        {"$zarni/gateway/module", E_GW_TOPIC_UNKNOWN},
        {"", E_GW_TOPIC_UNKNOWN},
        {"$zarni/device/0011223344556677/datapoint/set", E_GW_TOPIC_UNKNOWN},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, and streaming the
    // topic names the failing input in the report.
    for (const TopicCase& c : cases) {
        EXPECT_EQ(c.type, ZarniGatewayTopicTable::GetGatewayTopicTypeByTopicName(c.topic)) << c.topic;
    }
    // A null topic must come back as unknown, the same as the empty string in the table.
    EXPECT_EQ(E_GW_TOPIC_UNKNOWN, ZarniGatewayTopicTable::GetGatewayTopicTypeByTopicName(nullptr));
}

TEST(ZarniGatewayTopicTable, TemplatesOnlyForLocalTypes)
{
    // The placeholder text in braces is returned as stored, not filled in.
    EXPECT_STREQ("$zarni/gateway/session/{sessionId/deviceId}/result",
                 ZarniGatewayTopicTable::Template(E_GW_TOPIC_RESULT));
    // Slot 0, the cloud types and the unknown type have no template, so each must give a null
    // pointer.
    for (int type : std::initializer_list<int>{0, E_GW_TOPIC_CLOUD_SUBDEVICE, E_GW_TOPIC_CLOUD_EVENT, E_GW_TOPIC_UNKNOWN}) {
        EXPECT_EQ(nullptr, ZarniGatewayTopicTable::Template(type)) << type;
    }
}

TEST(ZarniGatewayPayload, NamesRequestsByTheirTopic)
{
    // name is null where a type has no request name; subdevice is what IsSubDeviceRequest must
    // report for that type.
    struct Case {
        int type;
        const char* name;
        bool subdevice;
    };
    const Case cases[] = {
        {18, "E_GW_PAYLOAD_DEVICE_SEARCH", true},       {35, "E_GW_PLAYLOAD_DEVICE_TICKET_GET", true},
        {57, "E_GW_PAYLOAD_CATEGORY_GET", false},       {77, "E_GW_PAYLOAD_TAG_GET", false},
        {104, "E_GW_PAYLOAD_TRANSPARENT_TOGW", false},  {19, nullptr, false},
        {102, nullptr, false},                          {0, nullptr, false},
    };
    for (const Case& c : cases) {
        const char* name = ZarniGatewayPayload::RequestName(c.type);
        // A null expected name means the result must be a null pointer, not an empty string, so
        // that case is compared by pointer.
        if (c.name) {
            EXPECT_STREQ(c.name, name) << c.type;
        } else {
            EXPECT_EQ(nullptr, name) << c.type;
        }
        // Checked for every case, including the unnamed types, which must report false.
        EXPECT_EQ(c.subdevice, ZarniGatewayPayload::IsSubDeviceRequest(c.type)) << c.type;
    }
}

} // namespace
