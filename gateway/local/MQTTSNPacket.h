#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The MQTT-SN 1.2 messages the local endpoints exchange, as plain values.
// MQTTSNCodec turns them into datagrams and back.
enum eMQTTSNMsgType : uint8_t {
    MQTTSN_ADVERTISE = 0x00,
    MQTTSN_SEARCHGW = 0x01,
    MQTTSN_GWINFO = 0x02,
    MQTTSN_CONNECT = 0x04,
    MQTTSN_CONNACK = 0x05,
    MQTTSN_REGISTER = 0x0A,
    MQTTSN_REGACK = 0x0B,
    MQTTSN_PUBLISH = 0x0C,
    MQTTSN_PUBACK = 0x0D,
    MQTTSN_PUBCOMP = 0x0E,
    MQTTSN_PUBREC = 0x0F,
    MQTTSN_PUBREL = 0x10,
    MQTTSN_SUBSCRIBE = 0x12,
    MQTTSN_SUBACK = 0x13,
    MQTTSN_PINGREQ = 0x16,
    MQTTSN_PINGRESP = 0x17,
    MQTTSN_DISCONNECT = 0x18,
};

enum eMQTTSNReturnCode : uint8_t {
    MQTTSN_RC_ACCEPTED = 0,
    MQTTSN_RC_CONGESTION = 1,
    MQTTSN_RC_INVALID_TOPIC_ID = 2,
    MQTTSN_RC_NOT_SUPPORTED = 3,
};

// The two low bits of the flags.
enum eMQTTSNTopicIdType : uint8_t {
    MQTTSN_TOPIC_NORMAL = 0,
    MQTTSN_TOPIC_PREDEFINED = 1,
    MQTTSN_TOPIC_SHORT = 2,
};

// The flags byte: DUP (bit 7), QoS (bits 6-5: 0, 1, 2, or 3 for -1),
// retain (bit 4), will (bit 3), clean session (bit 2), topic id type
// (bits 1-0).
struct MQTTSNFlags {
    bool dup = false;
    int qos = 0;
    bool retain = false;
    bool will = false;
    bool clean_session = false;
    uint8_t topic_id_type = MQTTSN_TOPIC_NORMAL;
};

struct MQTTSNAdvertise {
    uint8_t gateway_id = 0;
    uint16_t duration = 0;
};

struct MQTTSNConnect {
    MQTTSNFlags flags;
    uint8_t protocol_id = 0x01;
    uint16_t duration = 0;
    std::string client_id;
};

struct MQTTSNRegister {
    uint16_t topic_id = 0;
    uint16_t msg_id = 0;
    std::string topic_name;
};

// REGACK and PUBACK share their layout.
struct MQTTSNAck {
    uint16_t topic_id = 0;
    uint16_t msg_id = 0;
    uint8_t return_code = MQTTSN_RC_ACCEPTED;
};

struct MQTTSNPublish {
    MQTTSNFlags flags;
    uint16_t topic_id = 0;
    uint16_t msg_id = 0;
    std::vector<uint8_t> data;
};

// A normal topic id type carries a name; predefined and short ones an id
// (a short name's two characters read as one big-endian number).
struct MQTTSNSubscribe {
    MQTTSNFlags flags;
    uint16_t msg_id = 0;
    std::string topic_name;
    uint16_t topic_id = 0;
};

struct MQTTSNSuback {
    MQTTSNFlags flags;
    uint16_t topic_id = 0;
    uint16_t msg_id = 0;
    uint8_t return_code = MQTTSN_RC_ACCEPTED;
};
