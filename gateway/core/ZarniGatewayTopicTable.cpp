/*
 * Classifies a topic name by type and gives the template of a local type. The classifier tries
 * each slot's template in table order, taking the text before the braces as a prefix and the text
 * after them as a suffix. Only when no template matches does it compare the topic's first level
 * with the cloud relay's two-character levels. Template scans the same slots by type.
 */
#include "ZarniGatewayTopicTable.h"

#include <cstring>

namespace {

struct Slot {
    int type;
    const char* text;
};

// Slot 0 has no braces, so Matches fails on it, and Template skips type 0 by its own test.
constexpr Slot kSlots[] = {
    {0, ""},
    {E_GW_TOPIC_SUBDEVICE, "$zarni/gateway/{sessionId/deviceId}/subdevice"},
    {E_GW_TOPIC_MODULE, "$zarni/gateway/{sessionId/deviceId}/module"},
    {E_GW_TOPIC_RESULT, "$zarni/gateway/session/{sessionId/deviceId}/result"},
    {E_GW_TOPIC_EVENT, "$zarni/gateway/{sessionId/deviceId}/event"},
    {E_GW_TOPIC_SUBDEVICE_OPERATION, "$zarni/gateway/{sessionId/deviceId}/subdevice/operation"},
    {E_GW_TOPIC_SUBDEVICE_OPERATION_RESULT, "$zarni/gateway/{sessionId/deviceId}/subdevice/operation/result"},
    {E_GW_TOPIC_SUBDEVICE_SYNC, "$zarni/gateway/{sessionId/deviceId}/subdevice/sync"},
};

struct CloudLevel {
    int type;
    const char* level;
};

constexpr CloudLevel kCloudLevels[] = {
    {E_GW_TOPIC_CLOUD_SUBDEVICE, "$q"},
    {E_GW_TOPIC_CLOUD_MODULE, "$r"},
    {E_GW_TOPIC_CLOUD_RESULT, "$s"},
    {E_GW_TOPIC_CLOUD_EVENT, "$v"},
};

// Only the prefix and suffix are compared; the part in between may hold anything, slashes
// included. For example, "$zarni/gateway/abc/event" gives E_GW_TOPIC_EVENT.
bool Matches(const std::string& topic, const std::string& pattern)
{
    const size_t open = pattern.find('{');
    const size_t close = pattern.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    const std::string prefix = pattern.substr(0, open);
    const std::string suffix = pattern.substr(close + 1);
    // Without this check, topic.size() - suffix.size() below would wrap on a short topic.
    if (topic.size() < prefix.size() + suffix.size()) {
        return false;
    }
    return topic.compare(0, prefix.size(), prefix) == 0 &&
           topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

int ZarniGatewayTopicTable::GetGatewayTopicTypeByTopicName(const char* topic)
{
    if (!topic) {
        return E_GW_TOPIC_UNKNOWN;
    }
    const std::string name = topic;
    for (const Slot& slot : kSlots) {
        if (Matches(name, slot.text)) {
            return slot.type;
        }
    }
    // A topic with no slash is taken whole as its level; "$s/x" gives level "$s" and so
    // E_GW_TOPIC_CLOUD_RESULT.
    const std::string level = name.substr(0, name.find('/'));
    if (level.size() != 2) {
        return E_GW_TOPIC_UNKNOWN;
    }
    for (const CloudLevel& cloud : kCloudLevels) {
        if (level == cloud.level) {
            return cloud.type;
        }
    }
    return E_GW_TOPIC_UNKNOWN;
}

const char* ZarniGatewayTopicTable::Template(int type)
{
    for (const Slot& slot : kSlots) {
        if (slot.type == type && type != 0) {
            return slot.text;
        }
    }
    return nullptr;
}
