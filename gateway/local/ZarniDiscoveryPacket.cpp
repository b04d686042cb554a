/*
 * Builds and reads the discovery datagrams. Build frames a payload behind the magic, the header
 * version, an empty extension, the type and the payload length. DecodeHeader checks a received
 * datagram against its announced length and returns its type, so the caller can pass the payload
 * to the matching Parse function. Payloads are written with local big-endian helpers and read
 * through a WireReader, whose lasting failure lets each parser check once at the end.
 */
#include "ZarniDiscoveryPacket.h"

#include <cstring>

#include "WireReader.h"

namespace {

constexpr char kMagic[] = "zarni";
constexpr int kMagicLength = 5;

void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A u16 length, then the bytes.
template <typename Bytes>
void PutBytes16(std::vector<uint8_t>& out, const Bytes& bytes)
{
    Put16(out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A MAC as PutBytes16 writes it; false when it is longer than a MAC may be.
bool ReadMac(WireReader& reader, std::vector<uint8_t>& mac)
{
    // If the reader has already failed, this yields 0 and an empty MAC, and Result reports the
    // failure.
    int mac_length = reader.U16();
    if (mac_length > ZarniDiscoveryPacket::kMaxMacLength) {
        return false;
    }
    mac = reader.Bytes(mac_length);
    return true;
}

int Result(const WireReader& reader) { return reader.Failed() ? ZarniDiscoveryPacket::kHeaderDecodeError : 0; }

} // namespace

int ZarniDiscoveryPacket::ZARNIPacket_decode(const uint8_t* data, int length, int* total, int* payload_length)
{
    // kMinLength guarantees that bytes 6 and 7, the extension length, exist before they are read.
    if (!data || length < kMinLength || memcmp(data, kMagic, kMagicLength) != 0) {
        return -1;
    }
    int extension = (data[6] << 8) | data[7];
    int type_offset = 8 + extension;
    int payload = 0;
    // The type and payload length follow the extension. When they would lie past the data, payload
    // stays 0, and the announced total, extension + 12, exceeds length and cannot match.
    if (type_offset + 4 <= length) {
        payload = (data[type_offset + 2] << 8) | data[type_offset + 3];
    }
    // For example, extension 0 and payload length 3 give type offset 8 and total 15, so only a
    // 15-byte datagram passes DecodeHeader.
    if (total) {
        *total = extension + payload + kMinLength;
    }
    if (payload_length) {
        *payload_length = payload;
    }
    return type_offset;
}

int ZarniDiscoveryPacket::DecodeHeader(const uint8_t* data, int length, int* type_offset, int* payload_length)
{
    int total = 0;
    int payload = 0;
    int offset = ZARNIPacket_decode(data, length, &total, &payload);
    // The offset + 4 check keeps the type read below in bounds; total != length rejects both
    // truncated datagrams and trailing bytes.
    if (offset < 0 || offset + 4 > length || total != length) {
        return kHeaderDecodeError;
    }
    if (type_offset) {
        *type_offset = offset;
    }
    if (payload_length) {
        *payload_length = payload;
    }
    return (data[offset] << 8) | data[offset + 1];
}

std::vector<uint8_t> ZarniDiscoveryPacket::Build(uint16_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(kMagic, kMagic + kMagicLength);
    out.push_back(kHeaderVersion);
    // The extension is always empty, so a built datagram carries its type at offset 8 and is 12
    // bytes plus the payload.
    Put16(out, 0);
    Put16(out, type);
    Put16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> ZarniDiscoveryPacket::SerializeDeviceDetected(const DeviceDetected& packet)
{
    std::vector<uint8_t> payload;
    Put16(payload, packet.packet_id);
    payload.push_back(packet.protocol_version);
    Put16(payload, packet.port);
    payload.push_back(packet.frame_type);
    Put16(payload, packet.reserved);
    PutBytes16(payload, packet.product_id);
    // Only frame type 1 carries the MAC, and ParseDeviceDetected reads it under the same
    // condition.
    if (packet.frame_type == 1) {
        PutBytes16(payload, packet.mac);
    }
    return Build(kDeviceDetected, payload);
}

std::vector<uint8_t> ZarniDiscoveryPacket::SerializeDeviceResponse(const DeviceResponse& packet)
{
    std::vector<uint8_t> payload;
    Put16(payload, packet.packet_id);
    payload.push_back(packet.protocol_version);
    // A zero byte that ParseDeviceResponse reads and discards.
    payload.push_back(0);
    Put16(payload, packet.port);
    payload.push_back(packet.frame_type);
    // The size of the two length-prefixed fields that follow, plus 4 for their prefixes: a 6-byte
    // id and a 6-byte MAC give 16. ParseDeviceResponse skips this field.
    Put16(payload, static_cast<uint16_t>(packet.product_id.size() + packet.mac.size() + 4));
    PutBytes16(payload, packet.product_id);
    PutBytes16(payload, packet.mac);
    return Build(kDeviceResponse, payload);
}

std::vector<uint8_t> ZarniDiscoveryPacket::SerializeConnectRequest(const ConnectRequest& packet)
{
    std::vector<uint8_t> payload;
    Put16(payload, packet.packet_id);
    payload.push_back(packet.protocol_version);
    Put16(payload, packet.port);
    payload.push_back(packet.gateway_id);
    return Build(kConnectRequest, payload);
}

int ZarniDiscoveryPacket::ParseDeviceDetected(const uint8_t* payload, int length, DeviceDetected& packet)
{
    WireReader reader(payload, length);
    packet.packet_id = reader.U16();
    packet.protocol_version = reader.Byte();
    packet.port = reader.U16();
    packet.frame_type = reader.Byte();
    packet.reserved = reader.U16();
    // The u16 is read first and then used as the length for Text; a length past the payload fails
    // the reader.
    packet.product_id = reader.Text(reader.U16());
    packet.mac.clear();
    // A MAC longer than kMaxMacLength is rejected before any of its bytes are read.
    if (packet.frame_type == 1 && !ReadMac(reader, packet.mac)) {
        return kHeaderDecodeError;
    }
    return Result(reader);
}

int ZarniDiscoveryPacket::ParseDeviceResponse(const uint8_t* payload, int length, DeviceResponse& packet)
{
    WireReader reader(payload, length);
    packet.packet_id = reader.U16();
    packet.protocol_version = reader.Byte();
    reader.Byte();
    packet.port = reader.U16();
    packet.frame_type = reader.Byte();
    reader.U16();
    packet.product_id = reader.Text(reader.U16());
    if (!ReadMac(reader, packet.mac)) {
        return kHeaderDecodeError;
    }
    return Result(reader);
}

int ZarniDiscoveryPacket::ParseConnectRequest(const uint8_t* payload, int length, ConnectRequest& packet)
{
    WireReader reader(payload, length);
    packet.packet_id = reader.U16();
    packet.protocol_version = reader.Byte();
    packet.port = reader.U16();
    packet.gateway_id = reader.Byte();
    return Result(reader);
}
