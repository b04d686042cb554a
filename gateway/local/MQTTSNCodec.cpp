/*
 * Turns MQTT-SN message structs into datagrams and back. Each serialiser puts the message type and
 * its fields into a Writer. The Writer's Finish() then puts the one- or three-byte length in front
 * and fills out. Each parser builds a Reader, which accepts the datagram only when DecodeHeader
 * finds a matching length and the expected type, and then reads fields in wire order. A short
 * field marks the reader failed and later reads yield zeros, so parsers check once at the end
 * through Done(). REGACK and PUBACK share SerializeAck and DeserializeAck.
 */
#include "MQTTSNCodec.h"

#include "WireReader.h"

namespace {

// Appends the fields after the length; Finish() puts the length in front.
class Writer {
public:
    // The type byte goes first in body_, so every message carries it even when it has no fields.
    explicit Writer(uint8_t type) { body_.push_back(type); }
    void Byte(uint8_t value) { body_.push_back(value); }
    void U16(uint16_t value)
    {
        // High byte first: 0x1234 is stored as 0x12, 0x34.
        body_.push_back(static_cast<uint8_t>(value >> 8));
        body_.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    void Bytes(const void* data, size_t length)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        body_.insert(body_.end(), bytes, bytes + length);
    }
    int Finish(std::vector<uint8_t>& out) const
    {
        // The length counts itself. A body of type plus fields of n bytes gives n + 1 in the
        // one-byte form. Example: a body of 254 bytes gives 255, still one byte; a body of 255
        // gives 256, so the three-byte form is used and the total becomes 258.
        size_t total = body_.size() + 1;
        out.clear();
        if (total <= 255) {
            out.push_back(static_cast<uint8_t>(total));
        } else {
            total += 2;
            // Refused when the whole datagram would pass 65535 bytes, the most the 16-bit length
            // can hold; out has already been cleared by then.
            if (total > MQTTSNCodec::kMaxPacketLength) {
                return MQTTSNCodec::kEncodeError;
            }
            // DecodeHeader reads a first byte of 0x01 as the marker of this form, since a one-byte
            // length of 1 could not cover the type byte.
            out.push_back(0x01);
            out.push_back(static_cast<uint8_t>(total >> 8));
            out.push_back(static_cast<uint8_t>(total & 0xFF));
        }
        out.insert(out.end(), body_.begin(), body_.end());
        // The datagram's full length, length field included.
        return static_cast<int>(out.size());
    }

private:
    std::vector<uint8_t> body_;
};

// Reads the fields of one message after its header.
class Reader : public WireReader {
public:
    // DecodeHeader answers -201 on any header fault, which never equals a type byte of 0..255, so
    // a broken header and a wrong type both end in Fail().
    Reader(const uint8_t* data, int length, uint8_t expected_type)
    {
        int header = 0;
        if (MQTTSNCodec::DecodeHeader(data, length, &header) == expected_type) {
            // The base becomes a reader over the fields only, starting past the length field and
            // the type byte.
            static_cast<WireReader&>(*this) = WireReader(data + header, length - header);
        } else {
            Fail();
        }
    }
    // 0 when every field was there and nothing is left over.
    int Done() const { return Failed() || Left() != 0 ? MQTTSNCodec::kDecodeError : 0; }
};

// EncodeFlags keeps only the two low bits of qos, so a value outside -1..2 would turn into another
// QoS; the serialisers that write flags check this first.
bool QosEncodable(int qos) { return qos >= -1 && qos <= 2; }

// The layout shared by REGACK and PUBACK is topic id, message id and return code, 7 bytes with the
// header.
int SerializeAck(uint8_t type, const MQTTSNAck& packet, std::vector<uint8_t>& out)
{
    Writer writer(type);
    writer.U16(packet.topic_id);
    writer.U16(packet.msg_id);
    writer.Byte(packet.return_code);
    return writer.Finish(out);
}

// Every field is read even after a short one, since failed reads return 0; Done() reports the
// outcome, so packet may hold zeros on error.
int DeserializeAck(uint8_t type, const uint8_t* data, int length, MQTTSNAck& packet)
{
    Reader reader(data, length, type);
    packet.topic_id = reader.U16();
    packet.msg_id = reader.U16();
    packet.return_code = reader.Byte();
    return reader.Done();
}

} // namespace

int MQTTSNCodec::DecodeHeader(const uint8_t* data, int length, int* header_length)
{
    // Two bytes is the smallest datagram: a one-byte length and the type.
    if (!data || length < 2) {
        return kDecodeError;
    }
    int header = 1;
    int declared = data[0];
    // 0x01 selects the three-byte form, with the big-endian length in bytes 1 and 2 and the type
    // in byte 3, so four bytes is then the minimum. Example: 01 01 04 0C declares 260 bytes of
    // type PUBLISH.
    if (declared == 0x01) {
        if (length < 4) {
            return kDecodeError;
        }
        declared = (data[1] << 8) | data[2];
        header = 3;
    }
    // The declared length must match the datagram exactly and must exceed the header, so the type
    // byte lies within it.
    if (declared != length || declared <= header) {
        return kDecodeError;
    }
    // header_length covers the length field and the type byte, which is where the fields begin.
    if (header_length) {
        *header_length = header + 1;
    }
    return data[header];
}

uint8_t MQTTSNCodec::EncodeFlags(const MQTTSNFlags& flags)
{
    // QoS -1 is sent as bits 11. Example: dup, qos 1 and topic type short give 0x80 | 0x20 | 0x02
    // = 0xA2.
    uint8_t qos_bits = flags.qos < 0 ? 3 : static_cast<uint8_t>(flags.qos & 0x03);
    return static_cast<uint8_t>((flags.dup ? 0x80 : 0) | (qos_bits << 5) | (flags.retain ? 0x10 : 0) |
                                (flags.will ? 0x08 : 0) | (flags.clean_session ? 0x04 : 0) |
                                (flags.topic_id_type & 0x03));
}

MQTTSNFlags MQTTSNCodec::DecodeFlags(uint8_t byte)
{
    MQTTSNFlags flags;
    flags.dup = (byte & 0x80) != 0;
    int qos_bits = (byte >> 5) & 0x03;
    // Bits 11 decode back to -1, so EncodeFlags and DecodeFlags undo each other for qos -1..2.
    flags.qos = qos_bits == 3 ? -1 : qos_bits;
    flags.retain = (byte & 0x10) != 0;
    flags.will = (byte & 0x08) != 0;
    flags.clean_session = (byte & 0x04) != 0;
    flags.topic_id_type = byte & 0x03;
    return flags;
}

int MQTTSNCodec::SerializeAdvertise(const MQTTSNAdvertise& packet, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_ADVERTISE);
    writer.Byte(packet.gateway_id);
    writer.U16(packet.duration);
    return writer.Finish(out);
}

int MQTTSNCodec::SerializeConnect(const MQTTSNConnect& packet, std::vector<uint8_t>& out)
{
    // Checked before the Writer is built, so on refusal out is left untouched.
    if (!QosEncodable(packet.flags.qos)) {
        return kEncodeError;
    }
    Writer writer(MQTTSN_CONNECT);
    writer.Byte(EncodeFlags(packet.flags));
    writer.Byte(packet.protocol_id);
    writer.U16(packet.duration);
    // The client id fills the rest of the message with no length or terminator; the datagram's
    // length marks where it ends.
    writer.Bytes(packet.client_id.data(), packet.client_id.size());
    return writer.Finish(out);
}

// The result is always three bytes: length 3, the type and the return code.
int MQTTSNCodec::SerializeConnack(uint8_t return_code, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_CONNACK);
    writer.Byte(return_code);
    return writer.Finish(out);
}

int MQTTSNCodec::SerializeRegister(const MQTTSNRegister& packet, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_REGISTER);
    writer.U16(packet.topic_id);
    writer.U16(packet.msg_id);
    // The topic name runs to the end of the message, as the client id does in CONNECT.
    writer.Bytes(packet.topic_name.data(), packet.topic_name.size());
    return writer.Finish(out);
}

int MQTTSNCodec::SerializeRegack(const MQTTSNAck& packet, std::vector<uint8_t>& out)
{
    return SerializeAck(MQTTSN_REGACK, packet, out);
}

int MQTTSNCodec::SerializePublish(const MQTTSNPublish& packet, std::vector<uint8_t>& out)
{
    if (!QosEncodable(packet.flags.qos)) {
        return kEncodeError;
    }
    Writer writer(MQTTSN_PUBLISH);
    writer.Byte(EncodeFlags(packet.flags));
    writer.U16(packet.topic_id);
    writer.U16(packet.msg_id);
    // An empty payload is allowed, and the message is then 7 bytes.
    writer.Bytes(packet.data.data(), packet.data.size());
    return writer.Finish(out);
}

int MQTTSNCodec::SerializePuback(const MQTTSNAck& packet, std::vector<uint8_t>& out)
{
    return SerializeAck(MQTTSN_PUBACK, packet, out);
}

int MQTTSNCodec::SerializePubrec(uint16_t msg_id, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_PUBREC);
    writer.U16(msg_id);
    return writer.Finish(out);
}

int MQTTSNCodec::SerializeSubscribe(const MQTTSNSubscribe& packet, std::vector<uint8_t>& out)
{
    // Topic id type 3 has no layout here, so it is refused rather than written.
    if (!QosEncodable(packet.flags.qos) || packet.flags.topic_id_type > MQTTSN_TOPIC_SHORT) {
        return kEncodeError;
    }
    Writer writer(MQTTSN_SUBSCRIBE);
    writer.Byte(EncodeFlags(packet.flags));
    writer.U16(packet.msg_id);
    // A normal type carries the name as the trailing bytes; predefined and short types carry a
    // two-byte id instead.
    if (packet.flags.topic_id_type == MQTTSN_TOPIC_NORMAL) {
        writer.Bytes(packet.topic_name.data(), packet.topic_name.size());
    } else {
        writer.U16(packet.topic_id);
    }
    return writer.Finish(out);
}

int MQTTSNCodec::SerializeSuback(const MQTTSNSuback& packet, std::vector<uint8_t>& out)
{
    if (!QosEncodable(packet.flags.qos)) {
        return kEncodeError;
    }
    Writer writer(MQTTSN_SUBACK);
    writer.Byte(EncodeFlags(packet.flags));
    writer.U16(packet.topic_id);
    writer.U16(packet.msg_id);
    writer.Byte(packet.return_code);
    return writer.Finish(out);
}

int MQTTSNCodec::SerializePingreq(const std::string& client_id, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_PINGREQ);
    writer.Bytes(client_id.data(), client_id.size());
    return writer.Finish(out);
}

int MQTTSNCodec::SerializePingresp(std::vector<uint8_t>& out)
{
    // Just the length and the type: two bytes, 02 17.
    return Writer(MQTTSN_PINGRESP).Finish(out);
}

int MQTTSNCodec::SerializeDisconnect(uint16_t duration, std::vector<uint8_t>& out)
{
    Writer writer(MQTTSN_DISCONNECT);
    if (duration != 0) {
        writer.U16(duration);
    }
    return writer.Finish(out);
}

int MQTTSNCodec::DeserializeAdvertise(const uint8_t* data, int length, MQTTSNAdvertise& packet)
{
    Reader reader(data, length, MQTTSN_ADVERTISE);
    packet.gateway_id = reader.Byte();
    packet.duration = reader.U16();
    return reader.Done();
}

int MQTTSNCodec::DeserializeConnect(const uint8_t* data, int length, MQTTSNConnect& packet)
{
    Reader reader(data, length, MQTTSN_CONNECT);
    // With a short datagram the flags are decoded from the 0 that a failed read returns.
    packet.flags = DecodeFlags(reader.Byte());
    packet.protocol_id = reader.Byte();
    packet.duration = reader.U16();
    // At least one byte of client id is required, so a CONNECT that ends after the duration fails.
    if (reader.Left() < 1) {
        return kDecodeError;
    }
    packet.client_id = reader.Rest();
    return reader.Done();
}

int MQTTSNCodec::DeserializeConnack(const uint8_t* data, int length, uint8_t& return_code)
{
    Reader reader(data, length, MQTTSN_CONNACK);
    return_code = reader.Byte();
    return reader.Done();
}

int MQTTSNCodec::DeserializeRegister(const uint8_t* data, int length, MQTTSNRegister& packet)
{
    Reader reader(data, length, MQTTSN_REGISTER);
    packet.topic_id = reader.U16();
    packet.msg_id = reader.U16();
    // At least one byte of topic name is required.
    if (reader.Left() < 1) {
        return kDecodeError;
    }
    packet.topic_name = reader.Rest();
    return reader.Done();
}

int MQTTSNCodec::DeserializeRegack(const uint8_t* data, int length, MQTTSNAck& packet)
{
    return DeserializeAck(MQTTSN_REGACK, data, length, packet);
}

int MQTTSNCodec::DeserializePublish(const uint8_t* data, int length, MQTTSNPublish& packet)
{
    Reader reader(data, length, MQTTSN_PUBLISH);
    packet.flags = DecodeFlags(reader.Byte());
    packet.topic_id = reader.U16();
    packet.msg_id = reader.U16();
    // The payload may be empty: Rest() then yields nothing and Done() still answers 0.
    std::string rest = reader.Rest();
    packet.data.assign(rest.begin(), rest.end());
    return reader.Done();
}

int MQTTSNCodec::DeserializePuback(const uint8_t* data, int length, MQTTSNAck& packet)
{
    return DeserializeAck(MQTTSN_PUBACK, data, length, packet);
}

int MQTTSNCodec::DeserializePubrec(const uint8_t* data, int length, uint16_t& msg_id)
{
    Reader reader(data, length, MQTTSN_PUBREC);
    msg_id = reader.U16();
    return reader.Done();
}

int MQTTSNCodec::DeserializeSubscribe(const uint8_t* data, int length, MQTTSNSubscribe& packet)
{
    Reader reader(data, length, MQTTSN_SUBSCRIBE);
    packet.flags = DecodeFlags(reader.Byte());
    packet.msg_id = reader.U16();
    // Both topic fields are reset so that the one this type does not use never keeps a value from
    // an earlier parse.
    packet.topic_name.clear();
    packet.topic_id = 0;
    switch (packet.flags.topic_id_type) {
    case MQTTSN_TOPIC_NORMAL:
        if (reader.Left() < 1) {
            return kDecodeError;
        }
        packet.topic_name = reader.Rest();
        break;
    case MQTTSN_TOPIC_PREDEFINED:
    case MQTTSN_TOPIC_SHORT:
        packet.topic_id = reader.U16();
        break;
    // Type 3 is refused here too, matching SerializeSubscribe.
    default:
        return kDecodeError;
    }
    return reader.Done();
}

int MQTTSNCodec::DeserializeSuback(const uint8_t* data, int length, MQTTSNSuback& packet)
{
    Reader reader(data, length, MQTTSN_SUBACK);
    packet.flags = DecodeFlags(reader.Byte());
    packet.topic_id = reader.U16();
    packet.msg_id = reader.U16();
    packet.return_code = reader.Byte();
    return reader.Done();
}

int MQTTSNCodec::DeserializePingreq(const uint8_t* data, int length, std::string& client_id)
{
    Reader reader(data, length, MQTTSN_PINGREQ);
    // An empty remainder gives an empty client id, the form SerializePingreq writes for an empty
    // id.
    client_id = reader.Rest();
    return reader.Done();
}

int MQTTSNCodec::DeserializePingresp(const uint8_t* data, int length)
{
    Reader reader(data, length, MQTTSN_PINGRESP);
    return reader.Done();
}

int MQTTSNCodec::DeserializeDisconnect(const uint8_t* data, int length, uint16_t& duration)
{
    Reader reader(data, length, MQTTSN_DISCONNECT);
    // A single stray byte makes U16 fail, so Done() rejects it. A duration written as 0 reads the
    // same as an absent one.
    duration = reader.Left() > 0 ? reader.U16() : 0;
    return reader.Done();
}

// Names for logging. Codes without a case, including -201 from DecodeHeader, give UNKNOWN; the
// strings are literals that live for the whole program.
const char* MQTTSNCodec::MsgTypeName(int type)
{
    switch (type) {
    case MQTTSN_ADVERTISE: return "ADVERTISE";
    case MQTTSN_SEARCHGW: return "SEARCHGW";
    case MQTTSN_GWINFO: return "GWINFO";
    case MQTTSN_CONNECT: return "CONNECT";
    case MQTTSN_CONNACK: return "CONNACK";
    case MQTTSN_REGISTER: return "REGISTER";
    case MQTTSN_REGACK: return "REGACK";
    case MQTTSN_PUBLISH: return "PUBLISH";
    case MQTTSN_PUBACK: return "PUBACK";
    case MQTTSN_PUBCOMP: return "PUBCOMP";
    case MQTTSN_PUBREC: return "PUBREC";
    case MQTTSN_PUBREL: return "PUBREL";
    case MQTTSN_SUBSCRIBE: return "SUBSCRIBE";
    case MQTTSN_SUBACK: return "SUBACK";
    case MQTTSN_PINGREQ: return "PINGREQ";
    case MQTTSN_PINGRESP: return "PINGRESP";
    case MQTTSN_DISCONNECT: return "DISCONNECT";
    default: return "UNKNOWN";
    }
}
