/*
 * Maps the gateway's local MQTT topics to topic types and back through one table of templates,
 * each holding a single placeholder. Classify tries the templates in table order and takes the
 * first whose fixed prefix and suffix enclose a valid hex id, which it also hands back. MakeTopic
 * goes the other way, filling a type's template with an id. The FromTopicName functions classify a
 * topic, then accept only the types whose id is the kind they return.
 */
#include "ZarniLocalTopic.h"

#include <cctype>
#include <cstring>

namespace {

struct Slot {
    eLocalTopicType type;
    const char* topic_template;
};

// Slot 0 is empty and matches nothing.
const Slot kSlots[] = {
    {E_LOCAL_TOPIC_NONE, ""},
    {E_LOCAL_TOPIC_INFO_GET, "$zarni/device/{client_id}/info/get"},
    {E_LOCAL_TOPIC_INFO_GET_RESULT, "$zarni/device/{client_id}/info/get/result"},
    {E_LOCAL_TOPIC_PAIRING_HANDSHAKE, "$zarni/device/{client_id}/pairing/handshake"},
    {E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, "$zarni/device/{client_id}/pairing/handshake/result"},
    {E_LOCAL_TOPIC_PAIRING, "$zarni/device/{pairing_session_id}/pairing"},
    {E_LOCAL_TOPIC_PAIRING_RESULT, "$zarni/device/{pairing_session_id}/pairing/result"},
    {E_LOCAL_TOPIC_DISCONNECT, "$zarni/device/{client_id}/disconnect"},
    {E_LOCAL_TOPIC_SESSION_HANDSHAKE, "$zarni/device/{client_id}/session/handshake"},
    {E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT, "$zarni/device/{client_id}/session/handshake/result"},
    {E_LOCAL_TOPIC_RESET, "$zarni/device/{session_id}/reset"},
    {E_LOCAL_TOPIC_DATAPOINT_SYNC, "$zarni/device/{session_id}/datapoint/sync"},
    {E_LOCAL_TOPIC_DATAPOINT_SET, "$zarni/device/{session_id}/datapoint/set"},
    {E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, "$zarni/device/{session_id}/datapoint/set/result"},
    {E_LOCAL_TOPIC_DATAPOINT_GET, "$zarni/device/{session_id}/datapoint/get"},
    {E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, "$zarni/device/{session_id}/datapoint/get/result"},
    {E_LOCAL_TOPIC_TICKET_GET, "$zarni/device/{session_id}/ticket/get"},
    {E_LOCAL_TOPIC_TICKET_GET_RESULT, "$zarni/device/{session_id}/ticket/get/result"},
    {E_LOCAL_TOPIC_PROBE, "$zarni/device/{session_id}/probe"},
    {E_LOCAL_TOPIC_PROBE_RESULT, "$zarni/device/{session_id}/probe/result"},
};

// The text standing in the placeholder when the topic fits the template;
// empty otherwise.
bool Match(const char* topic_template, const std::string& topic, std::string& id)
{
    // Only the first {...} pair counts; a template without one returns false.
    const char* open = strchr(topic_template, '{');
    const char* close = open ? strchr(open, '}') : nullptr;
    if (!open || !close) {
        return false;
    }
    const std::string prefix(topic_template, static_cast<size_t>(open - topic_template));
    const std::string suffix(close + 1);
    // For example, "$zarni/device/<id>/info/get/result" fails the suffix test of the info/get
    // template and falls through to the result slot.
    if (topic.size() < prefix.size() + suffix.size() || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    id = topic.substr(prefix.size(), topic.size() - prefix.size() - suffix.size());
    // id is assigned even when it then fails IsValidId; Classify clears it if no slot matches.
    return ZarniLocalTopic::IsValidId(id);
}

eLocalTopicType Classify(const char* topic, std::string& id)
{
    if (!topic) {
        return E_LOCAL_TOPIC_OTHER;
    }
    const std::string name(topic);
    for (const Slot& slot : kSlots) {
        if (Match(slot.topic_template, name, id)) {
            return slot.type;
        }
    }
    id.clear();
    return E_LOCAL_TOPIC_OTHER;
}

} // namespace

bool ZarniLocalTopic::IsValidId(const std::string& text)
{
    // An id must be exactly kIdLength characters, each a hex digit of either case.
    if (text.size() != kIdLength) {
        return false;
    }
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

eLocalTopicType ZarniLocalTopic::GetLocalTopicTypeByTopicName(const char* topic)
{
    std::string id;
    return Classify(topic, id);
}

std::string ZarniLocalTopic::GetTopicNameByTopicType(eLocalTopicType type)
{
    // An unknown type also yields an empty string, which MakeTopic returns unchanged.
    if (type == E_LOCAL_TOPIC_NONE || type == E_LOCAL_TOPIC_OTHER) {
        return std::string();
    }
    for (const Slot& slot : kSlots) {
        if (slot.type == type) {
            return slot.topic_template;
        }
    }
    return std::string();
}

int ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(const char* topic, eLocalTopicType& type,
                                                          std::string& session_id)
{
    std::string id;
    type = Classify(topic, id);
    // Returns 128 when the topic fits no template or its id is not a session id. Pairing topics
    // carry a pairing session id and are refused here too; type is set in every case.
    if (!IsSessionKeyType(type) || type == E_LOCAL_TOPIC_PAIRING || type == E_LOCAL_TOPIC_PAIRING_RESULT) {
        return 128;
    }
    session_id = id;
    return 0;
}

int ZarniLocalTopic::GetLocalTopicClientIDFromTopicName(const char* topic, eLocalTopicType& type,
                                                         std::string& client_id)
{
    std::string id;
    type = Classify(topic, id);
    // Only info/get and session/handshake qualify, although other templates also hold a client_id;
    // type is set either way.
    if (type != E_LOCAL_TOPIC_INFO_GET && type != E_LOCAL_TOPIC_SESSION_HANDSHAKE) {
        return 128;
    }
    client_id = id;
    return 0;
}

std::string ZarniLocalTopic::FillTemplate(const std::string& topic_template, const std::string& id)
{
    size_t open = topic_template.find('{');
    // Without a {...} pair the template is returned as is. For example,
    // MakeTopic(E_LOCAL_TOPIC_PROBE, id) gives "$zarni/device/" + id + "/probe".
    size_t close = open == std::string::npos ? open : topic_template.find('}', open);
    if (close == std::string::npos) {
        return topic_template;
    }
    return topic_template.substr(0, open) + id + topic_template.substr(close + 1);
}

std::string ZarniLocalTopic::MakeTopic(eLocalTopicType type, const std::string& id)
{
    return FillTemplate(GetTopicNameByTopicType(type), id);
}

bool ZarniLocalTopic::IsSessionKeyType(eLocalTopicType type)
{
    // The middle test takes every enum value from RESET to TICKET_GET_RESULT, so a type added
    // between them in the enum becomes a session key type.
    return type == E_LOCAL_TOPIC_PAIRING || type == E_LOCAL_TOPIC_PAIRING_RESULT ||
           (type >= E_LOCAL_TOPIC_RESET && type <= E_LOCAL_TOPIC_TICKET_GET_RESULT) || type == E_LOCAL_TOPIC_PROBE ||
           type == E_LOCAL_TOPIC_PROBE_RESULT;
}

bool ZarniLocalTopic::IsPlainType(eLocalTopicType type)
{
    // Among the table's types this leaves info/get and its result, pairing/handshake and its
    // result, disconnect and session/handshake.
    return type != E_LOCAL_TOPIC_OTHER && type != E_LOCAL_TOPIC_NONE && !IsSessionKeyType(type) &&
           type != E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT;
}
