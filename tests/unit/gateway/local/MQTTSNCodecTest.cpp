/*
 * Pins the MQTT-SN codec to exact wire bytes and checks its decoding against them. Each serialiser
 * fills a caller's vector and returns the message length or kEncodeError. Each parser takes a
 * pointer and a length and returns 0 or kDecodeError, while DecodeHeader returns the message type.
 * The tests compare serialised messages with hand-built arrays and trace the switch from a
 * one-byte to a three-byte length and the 16-bit ceiling. They also decode and re-encode every
 * flag bit, feed parsers well-formed and malformed datagrams, and read messages back after writing
 * them.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "MQTTSNCodec.h"

namespace {

// Each message serialised to exactly the bytes the standard lays out.
struct Encoded {
    // name is passed to SCOPED_TRACE; build is a plain function pointer, so the table entries must
    // be lambdas without captures.
    const char* name;
    Bytes (*build)();
    Bytes expected;
};

// Reports a mismatch between the returned length and the bytes written, yet still returns the
// bytes, so the byte comparison also runs and shows what differs.
Bytes Build(int result, const std::vector<uint8_t>& out)
{
    EXPECT_EQ(static_cast<int>(out.size()), result);
    return Bytes(out.begin(), out.end());
}

const Encoded kEncoded[] = {
    {"advertise",
     [] {
         std::vector<uint8_t> out;
         // The duration 30 appears as 0x00 0x1E, high byte first, like every 16-bit field in these
         // messages.
         return Build(MQTTSNCodec::SerializeAdvertise({0x2A, 30}, out), out);
     },
     {0x05, 0x00, 0x2A, 0x00, 0x1E}},
    {"connect clean session, 30 s",
     [] {
         MQTTSNConnect connect;
         connect.flags.clean_session = true;
         // The expected flag byte 0x04 comes from clean_session; the following 0x01 is not set
         // here, so the serialiser or the struct's default supplies it. The length 9 is the six
         // header bytes plus three client id characters.
         connect.duration = 30;
         connect.client_id = "abc";
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeConnect(connect, out), out);
     },
     {0x09, 0x04, 0x04, 0x01, 0x00, 0x1E, 'a', 'b', 'c'}},
    {"connack refused for congestion",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeConnack(MQTTSN_RC_CONGESTION, out), out);
     },
     {0x03, 0x05, 0x01}},
    {"register",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeRegister({0x0000, 0x0102, "a/b"}, out), out);
     },
     {0x09, 0x0A, 0x00, 0x00, 0x01, 0x02, 'a', '/', 'b'}},
    {"regack invalid topic id",
     [] {
         std::vector<uint8_t> out;
         // The first 16-bit field is written as 0xFC 0x17 and the code goes last, after the second
         // 16-bit field.
         return Build(MQTTSNCodec::SerializeRegack({0xFC17, 0x0203, MQTTSN_RC_INVALID_TOPIC_ID}, out), out);
     },
     {0x07, 0x0B, 0xFC, 0x17, 0x02, 0x03, 0x02}},
    {"publish QoS 1 retain, predefined id",
     [] {
         MQTTSNPublish publish;
         publish.flags.qos = 1;
         publish.flags.retain = true;
         // The expected flag byte 0x31 is QoS 1 (0x20) plus retain (0x10) plus predefined id type
         // (0x01), the same bits the flag table below decodes.
         publish.flags.topic_id_type = MQTTSN_TOPIC_PREDEFINED;
         publish.topic_id = 0x1234;
         publish.msg_id = 7;
         publish.data = {0xDE, 0xAD};
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePublish(publish, out), out);
     },
     {0x09, 0x0C, 0x31, 0x12, 0x34, 0x00, 0x07, 0xDE, 0xAD}},
    {"publish QoS -1 dup, short id",
     [] {
         MQTTSNPublish publish;
         publish.flags.qos = -1;
         publish.flags.dup = true;
         publish.flags.topic_id_type = MQTTSN_TOPIC_SHORT;
         // The expected flag byte 0xE2 is dup (0x80) plus QoS -1 (0x60) plus short id type (0x02).
         // msg_id keeps its default and is written as 0x00 0x00, and with no data the length is 7.
         publish.topic_id = 0x6162;
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePublish(publish, out), out);
     },
     {0x07, 0x0C, 0xE2, 0x61, 0x62, 0x00, 0x00}},
    {"puback not supported",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePuback({1, 2, MQTTSN_RC_NOT_SUPPORTED}, out), out);
     },
     {0x07, 0x0D, 0x00, 0x01, 0x00, 0x02, 0x03}},
    {"pubrec",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePubrec(0xBEEF, out), out);
     },
     {0x04, 0x0F, 0xBE, 0xEF}},
    {"subscribe by name QoS 1",
     [] {
         MQTTSNSubscribe subscribe;
         subscribe.flags.qos = 1;
         subscribe.msg_id = 3;
         subscribe.topic_name = "t";
         // Id type normal (0) puts the name bytes after the message id, with no topic id field;
         // the flag byte is 0x20 for QoS 1.
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeSubscribe(subscribe, out), out);
     },
     {0x06, 0x12, 0x20, 0x00, 0x03, 't'}},
    {"subscribe predefined id QoS 2",
     [] {
         MQTTSNSubscribe subscribe;
         subscribe.flags.qos = 2;
         subscribe.flags.topic_id_type = MQTTSN_TOPIC_PREDEFINED;
         subscribe.msg_id = 4;
         // 64528 is 0xFC10 and takes the name's place; the flag byte is QoS 2 (0x40) plus
         // predefined (0x01), giving 0x41.
         subscribe.topic_id = 64528;
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeSubscribe(subscribe, out), out);
     },
     {0x07, 0x12, 0x41, 0x00, 0x04, 0xFC, 0x10}},
    {"suback",
     [] {
         MQTTSNSuback suback;
         suback.flags.qos = 1;
         suback.topic_id = 9;
         suback.msg_id = 3;
         std::vector<uint8_t> out;
         // The trailing 0x00 is the return code, left at its default.
         return Build(MQTTSNCodec::SerializeSuback(suback, out), out);
     },
     {0x08, 0x13, 0x20, 0x00, 0x09, 0x00, 0x03, 0x00}},
    {"pingreq with client id",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePingreq("id", out), out);
     },
     {0x04, 0x16, 'i', 'd'}},
    {"pingreq without client id",
     [] {
         std::vector<uint8_t> out;
         // An empty client id is left out entirely, so the message is only the length and type
         // bytes.
         return Build(MQTTSNCodec::SerializePingreq("", out), out);
     },
     {0x02, 0x16}},
    {"pingresp",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializePingresp(out), out);
     },
     {0x02, 0x17}},
    {"disconnect",
     [] {
         std::vector<uint8_t> out;
         // A duration of 0 is omitted, while 60 below is appended as 0x00 0x3C.
         return Build(MQTTSNCodec::SerializeDisconnect(0, out), out);
     },
     {0x02, 0x18}},
    {"disconnect with sleep duration",
     [] {
         std::vector<uint8_t> out;
         return Build(MQTTSNCodec::SerializeDisconnect(60, out), out);
     },
     {0x04, 0x18, 0x00, 0x3C}},
};

TEST(MQTTSNCodecTest, MessagesAreLaidOutByteForByte)
{
    for (const Encoded& entry : kEncoded) {
        SCOPED_TRACE(entry.name);
        // Comparing hex strings prints both byte sequences readably when they differ.
        EXPECT_EQ(Hex(entry.expected), Hex(entry.build()));
    }
}

TEST(MQTTSNCodecTest, LengthTakesThreeBytesAbove255)
{
    // For these publishes the one-byte total is data plus 7: length, type, flags, a 2-byte topic
    // id and a 2-byte message id. A length of 248 gives 255, which still fits in one byte. A
    // length of 249 gives 256, so the three-byte form is used and the total becomes 258. A length
    // of 1000 gives 1009.
    for (size_t data_length : {248u, 249u, 250u, 1000u}) {
        SCOPED_TRACE(data_length);
        MQTTSNPublish publish;
        publish.data.assign(data_length, 0x55);
        std::vector<uint8_t> out;
        int length = MQTTSNCodec::SerializePublish(publish, out);
        size_t one_byte_total = data_length + 7;
        if (one_byte_total <= 255) {
            ASSERT_EQ(static_cast<int>(one_byte_total), length);
            EXPECT_EQ(one_byte_total, out[0]);
        } else {
            ASSERT_EQ(static_cast<int>(one_byte_total + 2), length);
            // In the three-byte form the marker 0x01 comes first, then a big-endian length that
            // counts all bytes including these three, then the message type.
            EXPECT_EQ(0x01, out[0]);
            EXPECT_EQ(length, (out[1] << 8) | out[2]);
            EXPECT_EQ(MQTTSN_PUBLISH, out[3]);
        }
        int header = 0;
        // The header out-parameter is filled but not checked here.
        EXPECT_EQ(MQTTSN_PUBLISH, MQTTSNCodec::DecodeHeader(out.data(), length, &header));
        MQTTSNPublish back;
        ASSERT_EQ(0, MQTTSNCodec::DeserializePublish(out.data(), length, back));
        // Reading the message back must return exactly the data written, in both length forms.
        EXPECT_EQ(publish.data, back.data);
    }
}

TEST(MQTTSNCodecTest, MessagesLongerThanSixteenBitsAreNotEncoded)
{
    MQTTSNPublish publish;
    // With the three-byte length the overhead is 9, so 65526 bytes of data give 65535, the largest
    // 16-bit length. One byte more would need 65536, which cannot be encoded.
    publish.data.assign(65535 - 9, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(65535, MQTTSNCodec::SerializePublish(publish, out));
    publish.data.push_back(0);
    EXPECT_EQ(MQTTSNCodec::kEncodeError, MQTTSNCodec::SerializePublish(publish, out));
    MQTTSNRegister reg;
    reg.topic_name.assign(70000, 'x');
    // A 70000-character name overflows the 16-bit length on its own.
    EXPECT_EQ(MQTTSNCodec::kEncodeError, MQTTSNCodec::SerializeRegister(reg, out));
    publish.data.clear();
    publish.flags.qos = 3;
    // QoS 3 is none of the four values 0, 1, 2 and -1 that the two QoS bits hold in the flag
    // table, so it cannot be encoded.
    EXPECT_EQ(MQTTSNCodec::kEncodeError, MQTTSNCodec::SerializePublish(publish, out));
}

TEST(MQTTSNCodecTest, FlagsDecodeEveryField)
{
    struct Case {
        uint8_t byte;
        bool dup;
        int qos;
        bool retain;
        bool will;
        bool clean;
        uint8_t id_type;
    };
    // Each single bit maps to one field; QoS uses two bits, with 0x60 read as -1. 0xFF sets every
    // field and leaves the raw id type 3.
    const Case cases[] = {
        {0x00, false, 0, false, false, false, MQTTSN_TOPIC_NORMAL},
        {0x80, true, 0, false, false, false, MQTTSN_TOPIC_NORMAL},
        {0x20, false, 1, false, false, false, MQTTSN_TOPIC_NORMAL},
        {0x40, false, 2, false, false, false, MQTTSN_TOPIC_NORMAL},
        {0x60, false, -1, false, false, false, MQTTSN_TOPIC_NORMAL},
        {0x10, false, 0, true, false, false, MQTTSN_TOPIC_NORMAL},
        {0x08, false, 0, false, true, false, MQTTSN_TOPIC_NORMAL},
        {0x04, false, 0, false, false, true, MQTTSN_TOPIC_NORMAL},
        {0x01, false, 0, false, false, false, MQTTSN_TOPIC_PREDEFINED},
        {0x02, false, 0, false, false, false, MQTTSN_TOPIC_SHORT},
        {0xFF, true, -1, true, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        MQTTSNFlags flags = MQTTSNCodec::DecodeFlags(c.byte);
        EXPECT_EQ(c.dup, flags.dup);
        EXPECT_EQ(c.qos, flags.qos);
        EXPECT_EQ(c.retain, flags.retain);
        EXPECT_EQ(c.will, flags.will);
        EXPECT_EQ(c.clean, flags.clean_session);
        EXPECT_EQ(c.id_type, flags.topic_id_type);
        // Re-encoding must rebuild the exact byte, so decoding loses no bit, not even the id type
        // 3 that no constant names.
        EXPECT_EQ(c.byte, MQTTSNCodec::EncodeFlags(flags));
    }
}

TEST(MQTTSNCodecTest, ParsersReadWhatTheBytesHold)
{
    MQTTSNConnect connect;
    // The temporary from FromHex lives until the end of the full expression, so its data() stays
    // valid during the call. The length 11 matches the number of hex bytes.
    ASSERT_EQ(0, MQTTSNCodec::DeserializeConnect(FromHex("0b040401001e6162636465").data(), 11, connect));
    EXPECT_TRUE(connect.flags.clean_session);
    EXPECT_EQ(1, connect.protocol_id);
    EXPECT_EQ(30, connect.duration);
    EXPECT_EQ("abcde", connect.client_id);

    MQTTSNSubscribe subscribe;
    ASSERT_EQ(0, MQTTSNCodec::DeserializeSubscribe(FromHex("07122200056162").data(), 7, subscribe));
    // With the short id type the two bytes after the message id are read as the topic id, and the
    // name stays empty.
    EXPECT_EQ(MQTTSN_TOPIC_SHORT, subscribe.flags.topic_id_type);
    EXPECT_EQ(0x6162, subscribe.topic_id);
    EXPECT_EQ(5, subscribe.msg_id);
    EXPECT_TRUE(subscribe.topic_name.empty());

    MQTTSNSuback suback;
    ASSERT_EQ(0, MQTTSNCodec::DeserializeSuback(FromHex("081320fc10000902").data(), 8, suback));
    EXPECT_EQ(0xFC10, suback.topic_id);
    EXPECT_EQ(9, suback.msg_id);
    EXPECT_EQ(MQTTSN_RC_INVALID_TOPIC_ID, suback.return_code);

    // duration and client_id start as non-default values, so the checks show the parsers overwrite
    // them when the field is absent.
    uint16_t duration = 1;
    ASSERT_EQ(0, MQTTSNCodec::DeserializeDisconnect(FromHex("0218").data(), 2, duration));
    EXPECT_EQ(0, duration);
    std::string client_id = "x";
    ASSERT_EQ(0, MQTTSNCodec::DeserializePingreq(FromHex("0216").data(), 2, client_id));
    EXPECT_EQ("", client_id);
}

// Datagrams every parser must refuse: they lie about their length, are cut
// short, carry bytes past their fields or are another message.
TEST(MQTTSNCodecTest, TruncatedOversizedAndForeignInputIsRefused)
{
    struct Case {
        const char* name;
        std::string hex;
        // Each parser has its own output type, so the lambdas below adapt them all to one
        // signature that takes only the bytes.
        int (*parse)(const Bytes&);
    };
    // Captureless, so the lambda converts to the Case function pointer.
    auto connack = [](const Bytes& b) {
        uint8_t rc = 0;
        return MQTTSNCodec::DeserializeConnack(b.data(), static_cast<int>(b.size()), rc);
    };
    auto advertise = [](const Bytes& b) {
        MQTTSNAdvertise p;
        return MQTTSNCodec::DeserializeAdvertise(b.data(), static_cast<int>(b.size()), p);
    };
    auto publish = [](const Bytes& b) {
        MQTTSNPublish p;
        return MQTTSNCodec::DeserializePublish(b.data(), static_cast<int>(b.size()), p);
    };
    auto connect = [](const Bytes& b) {
        MQTTSNConnect p;
        return MQTTSNCodec::DeserializeConnect(b.data(), static_cast<int>(b.size()), p);
    };
    auto reg = [](const Bytes& b) {
        MQTTSNRegister p;
        return MQTTSNCodec::DeserializeRegister(b.data(), static_cast<int>(b.size()), p);
    };
    auto subscribe = [](const Bytes& b) {
        MQTTSNSubscribe p;
        return MQTTSNCodec::DeserializeSubscribe(b.data(), static_cast<int>(b.size()), p);
    };
    auto regack = [](const Bytes& b) {
        MQTTSNAck p;
        return MQTTSNCodec::DeserializeRegack(b.data(), static_cast<int>(b.size()), p);
    };
    auto disconnect = [](const Bytes& b) {
        uint16_t d = 0;
        return MQTTSNCodec::DeserializeDisconnect(b.data(), static_cast<int>(b.size()), d);
    };
    // One case per refusal. Several pair a connack parser with a datagram whose length byte or
    // type byte does not match, and the rest cut a required field short or set a field to a value
    // the format does not allow.
    const Case cases[] = {
        {"empty", "", connack},
        {"one byte", "03", connack},
        {"length above the datagram", "040500", connack},
        {"length below the datagram", "03050000", connack},
        {"length zero", "000500", connack},
        {"connack without code", "0205", connack},
        {"connack with a spare byte", "04050000", connack},
        {"advertise cut short", "04002a00", advertise},
        {"another message type", "030400", connack},
        {"three-byte length cut short", "0100", publish},
        {"three-byte length above the datagram", "0100080c00000000", publish},
        {"three-byte length covering only itself", "0100030c", publish},
        {"publish without message id", "050c000001", publish},
        {"connect without client id", "06040401001e", connect},
        {"register without name", "060a00000001", reg},
        {"subscribe by name without name", "0512000001", subscribe},
        {"subscribe predefined with a long id", "0812010001000102", subscribe},
        {"subscribe with reserved id type", "0712030001fc10", subscribe},
        {"regack with a spare byte", "080b000100020000", regack},
        {"disconnect with one byte of duration", "031800", disconnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every parser must refuse with kDecodeError; none may return 0 on these inputs.
        EXPECT_EQ(MQTTSNCodec::kDecodeError, c.parse(FromHex(c.hex)));
    }
}

TEST(MQTTSNCodecTest, HeaderAcceptsOnlyALengthEqualToTheDatagram)
{
    // The header out-parameter is optional and left out here.
    EXPECT_EQ(MQTTSN_PINGRESP, MQTTSNCodec::DecodeHeader(FromHex("0217").data(), 2));
    int header = 0;
    // The three-byte form here has marker 0x01, length 0x0004 covering the whole datagram and type
    // 0x17; the out value becomes 4.
    EXPECT_EQ(MQTTSN_PINGRESP, MQTTSNCodec::DecodeHeader(FromHex("01000417").data(), 4, &header));
    EXPECT_EQ(4, header);
    // "zarni" as a datagram of 122 bytes reads as an MQTT-SN message of type
    // 0x61, since MQTT-SN is tried first.
    Bytes zarni(123, 0);
    const std::string magic = "zarni";
    std::copy(magic.begin(), magic.end(), zarni.begin());
    EXPECT_EQ(0x61, MQTTSNCodec::DecodeHeader(zarni.data(), 122));
    // Given 123 as the length, the same bytes no longer match their length byte and are refused,
    // just as a null buffer is.
    EXPECT_EQ(MQTTSNCodec::kDecodeError, MQTTSNCodec::DecodeHeader(zarni.data(), 123));
    EXPECT_EQ(MQTTSNCodec::kDecodeError, MQTTSNCodec::DecodeHeader(nullptr, 2));
}

TEST(MQTTSNCodecTest, EveryMessageReadsBackAsWritten)
{
    std::vector<uint8_t> out;
    // The fields are the topic id, the message id and the return code.
    MQTTSNAck ack{0xFC17, 0x0A0B, MQTTSN_RC_ACCEPTED};
    MQTTSNCodec::SerializeRegack(ack, out);
    MQTTSNAck ack_back;
    ASSERT_EQ(0, MQTTSNCodec::DeserializeRegack(out.data(), static_cast<int>(out.size()), ack_back));
    EXPECT_EQ(ack.topic_id, ack_back.topic_id);
    EXPECT_EQ(ack.msg_id, ack_back.msg_id);
    // A REGACK is not a PUBACK.
    EXPECT_EQ(MQTTSNCodec::kDecodeError, MQTTSNCodec::DeserializePuback(out.data(), static_cast<int>(out.size()), ack_back));

    MQTTSNRegister reg{0, 0x0102, "$zarni/device/0123456789abcdef/info/get/result"};
    // out is reused for each message, and the parser is given the current out.size().
    MQTTSNCodec::SerializeRegister(reg, out);
    MQTTSNRegister reg_back;
    ASSERT_EQ(0, MQTTSNCodec::DeserializeRegister(out.data(), static_cast<int>(out.size()), reg_back));
    EXPECT_EQ(reg.topic_name, reg_back.topic_name);
    EXPECT_EQ(reg.msg_id, reg_back.msg_id);

    uint16_t msg_id = 0;
    MQTTSNCodec::SerializePubrec(0x1234, out);
    ASSERT_EQ(0, MQTTSNCodec::DeserializePubrec(out.data(), static_cast<int>(out.size()), msg_id));
    EXPECT_EQ(0x1234, msg_id);
    MQTTSNCodec::SerializePingresp(out);
    // A PINGRESP has no fields, so only the result code is checked.
    EXPECT_EQ(0, MQTTSNCodec::DeserializePingresp(out.data(), static_cast<int>(out.size())));
}

} // namespace
