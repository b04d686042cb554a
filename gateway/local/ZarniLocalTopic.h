#pragma once

#include <string>

// The device topics of a local connection. "{client_id}" is the device's
// MQTT-SN client id, "{session_id}" and "{pairing_session_id}" a session id;
// each is exactly 16 hexadecimal characters.
enum eLocalTopicType {
    E_LOCAL_TOPIC_NONE = 0,
    E_LOCAL_TOPIC_INFO_GET = 1,
    E_LOCAL_TOPIC_INFO_GET_RESULT = 2,
    E_LOCAL_TOPIC_PAIRING_HANDSHAKE = 3,
    E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT = 4,
    E_LOCAL_TOPIC_PAIRING = 5,
    E_LOCAL_TOPIC_PAIRING_RESULT = 6,
    E_LOCAL_TOPIC_DISCONNECT = 7,
    E_LOCAL_TOPIC_SESSION_HANDSHAKE = 8,
    E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT = 9,
    E_LOCAL_TOPIC_RESET = 10,
    E_LOCAL_TOPIC_DATAPOINT_SYNC = 11,
    E_LOCAL_TOPIC_DATAPOINT_SET = 12,
    E_LOCAL_TOPIC_DATAPOINT_SET_RESULT = 13,
    E_LOCAL_TOPIC_DATAPOINT_GET = 14,
    E_LOCAL_TOPIC_DATAPOINT_GET_RESULT = 15,
    E_LOCAL_TOPIC_TICKET_GET = 16,
    E_LOCAL_TOPIC_TICKET_GET_RESULT = 17,
    E_LOCAL_TOPIC_PROBE = 102,
    E_LOCAL_TOPIC_PROBE_RESULT = 103,
    E_LOCAL_TOPIC_OTHER = 200,
};

// The topic templates and how a topic name is read against them. Stateless.
class ZarniLocalTopic {
public:
    static constexpr int kIdLength = 16;
    // Pre-assigned topic ids of protocol version 6: this base minus the type.
    static constexpr unsigned kFixedIdBase = 64535;

    // The type of the first template whose text before the placeholder
    // starts the topic, whose text after it ends it, and whose placeholder
    // stands for exactly 16 hexadecimal characters; 200 otherwise.
    static eLocalTopicType GetLocalTopicTypeByTopicName(const char* topic);
    // The template; empty for 200 and unknown values.
    static std::string GetTopicNameByTopicType(eLocalTopicType type);
    // 0 when the topic is of a session type (10 to 17, 102, 103) and its
    // session id was taken out; 128 otherwise. The type is always stored.
    static int GetLocalTopicSessionIDFromTopicName(const char* topic, eLocalTopicType& type, std::string& session_id);
    // The same for types 1 and 8 and the client id.
    static int GetLocalTopicClientIDFromTopicName(const char* topic, eLocalTopicType& type, std::string& client_id);
    // The template with its placeholder replaced by the id.
    static std::string MakeTopic(eLocalTopicType type, const std::string& id);
    // The template of another topic family (a gateway topic template) with
    // its placeholder replaced.
    static std::string FillTemplate(const std::string& topic_template, const std::string& id);

    static bool IsSessionKeyType(eLocalTopicType type);
    static bool IsPlainType(eLocalTopicType type);
    static bool IsValidId(const std::string& text);
    static unsigned FixedTopicId(eLocalTopicType type) { return kFixedIdBase - static_cast<unsigned>(type); }
};
