#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MQTTSNPacket.h"

// Serialises and parses the MQTT-SN 1.2 messages byte for byte as the
// standard lays them out: a length of one byte, or 0x01 and a 16-bit length
// when the message is longer than 255 bytes, then the message type and its
// fields, integers big-endian. Stateless; safe from any thread.
//
// Serialisers answer the datagram's length, or -202 when the message cannot
// be encoded (a text or payload that would not fit a 16-bit length, a QoS
// outside -1..2). Parsers answer 0, or -201 when the datagram is not that
// message: a length field that differs from the datagram, another message
// type, or fields that run past the end or leave bytes unread.
class MQTTSNCodec {
public:
    static constexpr int kDecodeError = -201;
    static constexpr int kEncodeError = -202;
    static constexpr int kMaxPacketLength = 65535;

    // The message type, or -201: at least 2 bytes, a length field equal to
    // the datagram's length. header_length is 2 or 4.
    static int DecodeHeader(const uint8_t* data, int length, int* header_length = nullptr);

    static uint8_t EncodeFlags(const MQTTSNFlags& flags);
    static MQTTSNFlags DecodeFlags(uint8_t byte);

    static int SerializeAdvertise(const MQTTSNAdvertise& packet, std::vector<uint8_t>& out);
    static int SerializeConnect(const MQTTSNConnect& packet, std::vector<uint8_t>& out);
    static int SerializeConnack(uint8_t return_code, std::vector<uint8_t>& out);
    static int SerializeRegister(const MQTTSNRegister& packet, std::vector<uint8_t>& out);
    static int SerializeRegack(const MQTTSNAck& packet, std::vector<uint8_t>& out);
    static int SerializePublish(const MQTTSNPublish& packet, std::vector<uint8_t>& out);
    static int SerializePuback(const MQTTSNAck& packet, std::vector<uint8_t>& out);
    static int SerializePubrec(uint16_t msg_id, std::vector<uint8_t>& out);
    static int SerializeSubscribe(const MQTTSNSubscribe& packet, std::vector<uint8_t>& out);
    static int SerializeSuback(const MQTTSNSuback& packet, std::vector<uint8_t>& out);
    // An empty client id leaves the field out.
    static int SerializePingreq(const std::string& client_id, std::vector<uint8_t>& out);
    static int SerializePingresp(std::vector<uint8_t>& out);
    // A duration of 0 leaves the field out.
    static int SerializeDisconnect(uint16_t duration, std::vector<uint8_t>& out);

    static int DeserializeAdvertise(const uint8_t* data, int length, MQTTSNAdvertise& packet);
    static int DeserializeConnect(const uint8_t* data, int length, MQTTSNConnect& packet);
    static int DeserializeConnack(const uint8_t* data, int length, uint8_t& return_code);
    static int DeserializeRegister(const uint8_t* data, int length, MQTTSNRegister& packet);
    static int DeserializeRegack(const uint8_t* data, int length, MQTTSNAck& packet);
    static int DeserializePublish(const uint8_t* data, int length, MQTTSNPublish& packet);
    static int DeserializePuback(const uint8_t* data, int length, MQTTSNAck& packet);
    static int DeserializePubrec(const uint8_t* data, int length, uint16_t& msg_id);
    static int DeserializeSubscribe(const uint8_t* data, int length, MQTTSNSubscribe& packet);
    static int DeserializeSuback(const uint8_t* data, int length, MQTTSNSuback& packet);
    static int DeserializePingreq(const uint8_t* data, int length, std::string& client_id);
    static int DeserializePingresp(const uint8_t* data, int length);
    // duration is 0 when the field is absent.
    static int DeserializeDisconnect(const uint8_t* data, int length, uint16_t& duration);

    static const char* MsgTypeName(int type);
};
