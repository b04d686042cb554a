#pragma once

#include <cstdint>
#include <string>

// The gateway's own topics of an app session, and the cloud relay's first
// levels. Stateless and immutable: safe from any thread.
enum eGWTopicType {
    E_GW_TOPIC_SUBDEVICE = 1001,
    E_GW_TOPIC_MODULE = 1002,
    E_GW_TOPIC_RESULT = 1003,
    E_GW_TOPIC_EVENT = 1004,
    E_GW_TOPIC_SUBDEVICE_OPERATION = 1005,
    E_GW_TOPIC_SUBDEVICE_OPERATION_RESULT = 1006,
    E_GW_TOPIC_SUBDEVICE_SYNC = 1007,
    E_GW_TOPIC_CLOUD_SUBDEVICE = 26,
    E_GW_TOPIC_CLOUD_MODULE = 27,
    E_GW_TOPIC_CLOUD_RESULT = 28,
    E_GW_TOPIC_CLOUD_EVENT = 31,
    E_GW_TOPIC_UNKNOWN = 2000,
};

class ZarniGatewayTopicTable {
public:
    // The type whose template's text before "{" starts the topic and whose
    // text after "}" ends it; else the relay's two-character first levels;
    // else E_GW_TOPIC_UNKNOWN. The empty slot 0 matches nothing.
    static int GetGatewayTopicTypeByTopicName(const char* topic);
    // The template of a local type (1001 to 1007); null for any other.
    static const char* Template(int type);
};
