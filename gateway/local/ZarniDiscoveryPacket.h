#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The gateway's own discovery packets on the local UDP socket: the magic
// "zarni", a header version, an extension (u16 length + bytes), the packet
// type (u16), the payload length (u16) and the payload; big-endian. A
// datagram is one only when it is at least 12 bytes long, starts with the
// magic and is exactly as long as its header says. Stateless.
class ZarniDiscoveryPacket {
public:
    static constexpr int kHeaderDecodeError = -203;
    static constexpr int kMinLength = 12;
    static constexpr uint8_t kHeaderVersion = 1;
    static constexpr uint8_t kProtocolVersion = 6;
    static constexpr int kMaxMacLength = 32;

    enum PacketType : uint16_t {
        kDeviceDetected = 1,
        kDeviceResponse = 2,
        kConnectRequest = 3,
    };

    // A probe for devices: frame type 1 names product id and MAC, 2 only
    // the product id.
    struct DeviceDetected {
        uint16_t packet_id = 0;
        uint8_t protocol_version = kProtocolVersion;
        uint16_t port = 0;
        uint8_t frame_type = 2;
        uint16_t reserved = 0;
        std::string product_id;
        std::vector<uint8_t> mac;
    };

    struct DeviceResponse {
        uint16_t packet_id = 0;
        uint8_t protocol_version = kProtocolVersion;
        uint16_t port = 0;
        uint8_t frame_type = 1;
        std::string product_id;
        std::vector<uint8_t> mac;
    };

    struct ConnectRequest {
        uint16_t packet_id = 0;
        uint8_t protocol_version = kProtocolVersion;
        uint16_t port = 0;
        uint8_t gateway_id = 0;
    };

    // The offset of the packet type field, or -1 without the magic; total
    // is the length the header announces (A + B + 12), payload_length B.
    static int ZARNIPacket_decode(const uint8_t* data, int length, int* total, int* payload_length);
    // The packet type, or -203; type_offset and payload_length as above.
    static int DecodeHeader(const uint8_t* data, int length, int* type_offset, int* payload_length);

    // The whole datagram around a payload.
    static std::vector<uint8_t> Build(uint16_t type, const std::vector<uint8_t>& payload);

    static std::vector<uint8_t> SerializeDeviceDetected(const DeviceDetected& packet);
    static std::vector<uint8_t> SerializeDeviceResponse(const DeviceResponse& packet);
    static std::vector<uint8_t> SerializeConnectRequest(const ConnectRequest& packet);

    // Payload parsers: 0, or -203 when a field runs past the payload or a
    // MAC is longer than 32 bytes.
    static int ParseDeviceDetected(const uint8_t* payload, int length, DeviceDetected& packet);
    static int ParseDeviceResponse(const uint8_t* payload, int length, DeviceResponse& packet);
    static int ParseConnectRequest(const uint8_t* payload, int length, ConnectRequest& packet);
};
