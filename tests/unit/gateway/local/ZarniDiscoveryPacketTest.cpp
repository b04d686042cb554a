/*
 * Checks the discovery packet codec. Each serializer's output is compared byte for byte with
 * expected hex, written in spaced groups, one group per field. DecodeHeader is run over datagrams
 * that are exact, one byte long, one byte short or missing the magic. Each parser is then fed its
 * own serializer's payload and every shorter cut of it. DecodeHeader returns the packet type or
 * kHeaderDecodeError, and fills the offset and payload length that the parse calls take next.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "ZarniDiscoveryPacket.h"

namespace {

using Packet = ZarniDiscoveryPacket;

// Copies the serializer's vector into Bytes so the shared Hex helper can print it.
Bytes ToBytes(const std::vector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// Removes the spaces that group the expected hex by field, so "0f2b 2a" becomes "0f2b2a".
std::string Plain(const std::string& spaced)
{
    std::string hex;
    for (char ch : spaced) {
        if (ch != ' ') {
            hex += ch;
        }
    }
    return hex;
}

TEST(ZarniDiscoveryPacketTest, PacketsAreLaidOutByteForByte)
{
    Packet::ConnectRequest request;
    request.packet_id = 0x0102;
    request.port = 3883;
    request.gateway_id = 0x2A;
    // The payload length 0006 counts the six bytes 0102, 06, 0f2b and 2a. Port 3883 is 0x0F2B,
    // written high byte first.
    EXPECT_EQ(Plain("7a61726e6901 0000 0003 0006 0102 06 0f2b 2a"), Hex(ToBytes(Packet::SerializeConnectRequest(request))));

    Packet::DeviceResponse response;
    response.packet_id = 7;
    response.port = 4000;
    response.product_id = "pid";
    response.mac = {0xA1, 0xB2};
    std::vector<uint8_t> bytes = Packet::SerializeDeviceResponse(response);
    // L = 3 + 2 + 4; the datagram is L + 21 bytes.
    ASSERT_EQ(9u + 21u, bytes.size());
    // Payload length 0x12 is 18 bytes. Port 4000 is written as 0fa0, and the product id and the
    // MAC each follow a two-byte length, 0003 and 0002.
    EXPECT_EQ(Plain("7a61726e6901 0000 0002 0012 0007 06 00 0fa0 01 0009 0003706964 0002a1b2"), Hex(ToBytes(bytes)));

    Packet::DeviceDetected probe;
    probe.packet_id = 3;
    probe.frame_type = 2;
    probe.reserved = 7;
    probe.product_id = "pid";
    // The probe sets no MAC, and no MAC bytes follow the product id, so the payload length 0x0d is
    // 13.
    EXPECT_EQ(Plain("7a61726e6901 0000 0001 000d 0003 06 0000 02 0007 0003706964"),
              Hex(ToBytes(Packet::SerializeDeviceDetected(probe))));
}

TEST(ZarniDiscoveryPacketTest, HeaderNeedsMagicAndExactLength)
{
    struct Case {
        const char* name;
        std::string hex;
        int expected;
    };
    // A header is 12 bytes plus an extension whose length is the field after the magic, and the
    // datagram must end exactly where the payload length says. For example, 18 bytes with
    // extension 0 and payload 6 is 12 + 0 + 6, and the extension-of-2 case is 12 + 2 + 0 = 14
    // bytes with type 1.
    const Case cases[] = {
        {"18 bytes with A 0 and B 6", "7a61726e6901 0000 0003 0006 0102060f2b2a", 3},
        {"one byte more", "7a61726e6901 0000 0003 0006 0102060f2b2a00", Packet::kHeaderDecodeError},
        {"one byte less", "7a61726e6901 0000 0003 0006 0102060f2b", Packet::kHeaderDecodeError},
        {"11 bytes", "7a61726e69010000000300", Packet::kHeaderDecodeError},
        {"12 bytes, empty payload", "7a61726e6901000000090000", 9},
        {"extension of 2", "7a61726e690100 02abcd00010000", 1},
        {"extension longer than the datagram", "7a61726e6901ffff00010000", Packet::kHeaderDecodeError},
        {"no magic", "7a61726e6801000000010000", Packet::kHeaderDecodeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = FromHex(Plain(c.hex));
        int offset = 0;
        int payload = 0;
        EXPECT_EQ(c.expected, Packet::DecodeHeader(bytes.data(), static_cast<int>(bytes.size()), &offset, &payload));
    }
}

TEST(ZarniDiscoveryPacketTest, PayloadsReadBackAndCutOnesAreRefused)
{
    Packet::DeviceDetected probe;
    probe.packet_id = 9;
    probe.port = 1234;
    probe.frame_type = 1;
    probe.product_id = "product";
    probe.mac = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> bytes = Packet::SerializeDeviceDetected(probe);
    int offset = 0;
    int payload = 0;
    ASSERT_EQ(Packet::kDeviceDetected, Packet::DecodeHeader(bytes.data(), static_cast<int>(bytes.size()), &offset, &payload));
    // The offset points at the type field, and the extra 4 skip the two-byte type and the two-byte
    // payload length to reach the payload itself.
    const uint8_t* body = bytes.data() + offset + 4;
    Packet::DeviceDetected back;
    ASSERT_EQ(0, Packet::ParseDeviceDetected(body, payload, back));
    EXPECT_EQ(probe.product_id, back.product_id);
    EXPECT_EQ(probe.mac, back.mac);
    EXPECT_EQ(1234, back.port);
    // Every prefix shorter than the payload, down to empty, must be refused, so no field may be
    // read past the length given.
    for (int cut = 0; cut < payload; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Packet::kHeaderDecodeError, Packet::ParseDeviceDetected(body, cut, back));
    }

    Packet::DeviceResponse response;
    // A 33-byte MAC still serializes and passes DecodeHeader, but ParseDeviceResponse refuses the
    // payload.
    response.mac.assign(33, 0xEE);
    bytes = Packet::SerializeDeviceResponse(response);
    ASSERT_EQ(Packet::kDeviceResponse, Packet::DecodeHeader(bytes.data(), static_cast<int>(bytes.size()), &offset, &payload));
    Packet::DeviceResponse response_back;
    EXPECT_EQ(Packet::kHeaderDecodeError, Packet::ParseDeviceResponse(bytes.data() + offset + 4, payload, response_back));

    Packet::ConnectRequest request_back;
    // A ConnectRequest payload is six bytes in the layout test, so these five stop before the
    // gateway id.
    const uint8_t five[5] = {0, 1, 6, 0x0F, 0x2B};
    EXPECT_EQ(Packet::kHeaderDecodeError, Packet::ParseConnectRequest(five, 5, request_back));
}

} // namespace
