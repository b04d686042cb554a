/*
 * Keeps one table that links each topic type to its topic text. Pattern and Format go from a type
 * to its text, filling in the device id. GetCloudTopicTypeByTopicName goes back from a received
 * topic to a type by matching the first topic level. GetDeviceIDFromCloudTopicName reads the
 * number after the first "/".
 */
#include "ZarniCloudTopic.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

struct TopicEntry {
    int type;
    const char* text;
};

// Table order matters: the first entry whose first level matches wins.
constexpr TopicEntry kTopics[] = {
    {E_CLOUD_TOPIC_ACTIVATION, "$1"},
    {E_CLOUD_TOPIC_ACTIVATION_RESULT, "$2"},
    {E_CLOUD_TOPIC_DEVICE_ONLINE, "$3/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, "$4/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_OFFLINE, "$5/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, "$6/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET, "$7/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET_RESULT, "$8/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET, "$9/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET_RESULT, "$a/result"},
    {E_CLOUD_TOPIC_APP_B, "$b/{app_id}"},
    {E_CLOUD_TOPIC_DEVICE_NOTIFY, "$c/{device_id}"},
    {E_CLOUD_TOPIC_APP_D, "$d/{app_id}"},
    {E_CLOUD_TOPIC_SYS_EVENT, "$e"},
    {E_CLOUD_TOPIC_APP_F, "$f"},
    {E_CLOUD_TOPIC_APP_G, "$g/{app_id}"},
    {E_CLOUD_TOPIC_SUB_VERIFY, "$h/{device_id}"},
    {E_CLOUD_TOPIC_SUB_VERIFY_RESULT, "$i"},
    {E_CLOUD_TOPIC_LOG_SWITCH, "$j/{device_id}"},
    {E_CLOUD_TOPIC_K, "$k/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_TICKET_GET, "$l/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_TICKET_GET_RESULT, "$m/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_PROBE, "$w/{device_id}"},
    {E_CLOUD_TOPIC_DEVICE_PROBE_RESULT, "$x/{device_id}"},
};

// Format replaces only the first occurrence of this text.
constexpr const char kDevicePlaceholder[] = "{device_id}";

bool MatchesEntry(const std::string& topic, const char* text)
{
    const char* slash = strchr(text, '/');
    if (!slash) {
        // Without a "/", the match must be exact: "$1" matches only "$1", not "$1/x".
        return topic == text;
    }
    // The compared prefix includes the "/". Entry "$7/{device_id}" therefore matches "$7/42", and
    // "$a/result" matches any topic that starts with "$a/".
    size_t level = static_cast<size_t>(slash - text) + 1;
    return topic.compare(0, level, text, level) == 0;
}

} // namespace

const char* ZarniCloudTopic::Pattern(int type)
{
    for (const TopicEntry& entry : kTopics) {
        if (entry.type == type) {
            return entry.text;
        }
    }
    return nullptr;
}

std::string ZarniCloudTopic::Format(int type, int device_id)
{
    const char* pattern = Pattern(type);
    // App topics give an empty string, because no app id can be filled in here.
    if (!pattern || strstr(pattern, "{app_id}")) {
        return std::string();
    }
    std::string topic = pattern;
    size_t at = topic.find(kDevicePlaceholder);
    if (at != std::string::npos) {
        // sizeof minus 1 leaves out the terminator. Format(7, 42) gives "$7/42".
        topic.replace(at, sizeof(kDevicePlaceholder) - 1, std::to_string(device_id));
    }
    return topic;
}

int GetCloudTopicTypeByTopicName(const std::string& topic)
{
    if (topic.empty() || topic[0] != '$') {
        return E_CLOUD_TOPIC_UNKNOWN;
    }
    for (const TopicEntry& entry : kTopics) {
        if (MatchesEntry(topic, entry.text)) {
            return entry.type;
        }
    }
    return E_CLOUD_TOPIC_UNKNOWN;
}

int GetDeviceIDFromCloudTopicName(const std::string& topic, int& device_id)
{
    if (topic.compare(0, 6, "$zarni") == 0) {
        return ZARNI_ERR_TOPIC_WITHOUT_DEVICE_ID;
    }
    size_t slash = topic.find('/');
    // The "/" must be at index 2, right after "$" and one character.
    if (slash != 2 || slash + 1 >= topic.size()) {
        return ZARNI_ERR_TOPIC_WITHOUT_DEVICE_ID;
    }
    size_t at = slash + 1;
    while (at < topic.size() && isspace(static_cast<unsigned char>(topic[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < topic.size() && (topic[at] == '+' || topic[at] == '-')) {
        negative = topic[at] == '-';
        ++at;
    }
    long long value = 0;
    // Digits are read until the first other character: "$7/ 42abc" gives 42, and "$7/x" gives 0
    // with result 0.
    for (; at < topic.size() && isdigit(static_cast<unsigned char>(topic[at])); ++at) {
        value = value * 10 + (topic[at] - '0');
        // The platform's ids are positive ints: more digits are not an id.
        if (value > INT_MAX) {
            return ZARNI_ERR_TOPIC_WITHOUT_DEVICE_ID;
        }
    }
    device_id = static_cast<int>(negative ? -value : value);
    return 0;
}
