#pragma once

#include <string>

#include "ZarniResult.h"

// Topic types of the cloud device protocol: the first two bytes of every
// payload's envelope and, through the topic table, the topic they travel on.
enum eZarniCloudTopicType {
    E_CLOUD_TOPIC_ACTIVATION = 1,
    E_CLOUD_TOPIC_ACTIVATION_RESULT = 2,
    E_CLOUD_TOPIC_DEVICE_ONLINE = 3,
    E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT = 4,
    E_CLOUD_TOPIC_DEVICE_OFFLINE = 5,
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT = 6,
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET = 7,
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET_RESULT = 8,
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET = 9,
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET_RESULT = 10,
    E_CLOUD_TOPIC_APP_B = 11,
    E_CLOUD_TOPIC_DEVICE_NOTIFY = 12,
    E_CLOUD_TOPIC_APP_D = 13,
    E_CLOUD_TOPIC_SYS_EVENT = 14,
    E_CLOUD_TOPIC_APP_F = 15,
    E_CLOUD_TOPIC_APP_G = 16,
    E_CLOUD_TOPIC_SUB_VERIFY = 17,
    E_CLOUD_TOPIC_SUB_VERIFY_RESULT = 18,
    E_CLOUD_TOPIC_LOG_SWITCH = 19,
    E_CLOUD_TOPIC_K = 20,
    E_CLOUD_TOPIC_DEVICE_TICKET_GET = 21,
    E_CLOUD_TOPIC_DEVICE_TICKET_GET_RESULT = 22,
    E_CLOUD_TOPIC_DEVICE_PROBE = 32,
    E_CLOUD_TOPIC_DEVICE_PROBE_RESULT = 33,
    E_CLOUD_TOPIC_UNKNOWN = 100,
};

// The topic table.
class ZarniCloudTopic {
public:
    // The table's text of a type ("$7/{device_id}"), null for a type that is
    // not in the table.
    static const char* Pattern(int type);
    // The topic of a type with "{device_id}" replaced by the decimal id;
    // empty for a type that is not in the table or that names an app.
    static std::string Format(int type, int device_id = 0);
};

// 100 for a topic not starting with "$". Otherwise the table is searched in
// order: an entry matches when the topic begins with the entry's text up to
// its first "/" (an entry without "/" must equal the whole topic). No match
// is 100.
int GetCloudTopicTypeByTopicName(const std::string& topic);

// -100 when the topic begins with "$zarni", when the part before the first
// "/" is not exactly two characters, when nothing follows the "/", or when
// the number there does not fit an int; otherwise 0 with the decimal number
// after the "/", read as atoi reads it (leading blanks, a sign, the digits up
// to the first other character; none gives 0).
int GetDeviceIDFromCloudTopicName(const std::string& topic, int& device_id);
