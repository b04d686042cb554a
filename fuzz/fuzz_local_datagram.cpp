// Feeds untrusted datagrams of the local UDP socket to the MQTT-SN codec and
// to the discovery packet reader. A message that parses must serialise back
// to the very bytes it came from (the codec keeps no field it did not read),
// and nothing may read outside the datagram.
// fuzz-sources: gateway/local/MQTTSNCodec.cpp gateway/local/ZarniDiscoveryPacket.cpp gateway/local/WireReader.cpp

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MQTTSNCodec.h"
#include "ZarniDiscoveryPacket.h"

namespace {

// Aborting instead of returning makes libFuzzer treat the input as a crash and keep it.
void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// The serialiser's returned length must equal the datagram size before the bytes are compared, so
// memcmp only runs when the serialiser claims exactly size bytes.
void CheckSame(int length, const std::vector<uint8_t>& out, const uint8_t* data, int size)
{
    Check(length == size && memcmp(out.data(), data, static_cast<size_t>(size)) == 0);
}

// A datagram whose length field uses the 3-byte form for a short message is
// valid to read but serialises shorter; only the 1-byte form round-trips.
bool Canonical(const uint8_t* data, int size) { return (data[0] == 0x01) == (size > 255); }

// Each case deserialises into its own message type and compares only when reading returned 0 and
// the length field is in the form the serialiser writes. The same out vector is filled at most
// once per call.
void RoundTrip(int type, const uint8_t* data, int size)
{
    std::vector<uint8_t> out;
    switch (type) {
    case MQTTSN_ADVERTISE: {
        MQTTSNAdvertise p;
        if (MQTTSNCodec::DeserializeAdvertise(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializeAdvertise(p, out), out, data, size);
        }
        break;
    }
    case MQTTSN_CONNECT: {
        MQTTSNConnect p;
        if (MQTTSNCodec::DeserializeConnect(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializeConnect(p, out), out, data, size);
        }
        break;
    }
    case MQTTSN_REGISTER: {
        MQTTSNRegister p;
        if (MQTTSNCodec::DeserializeRegister(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializeRegister(p, out), out, data, size);
        }
        break;
    }
    case MQTTSN_PUBLISH: {
        MQTTSNPublish p;
        if (MQTTSNCodec::DeserializePublish(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializePublish(p, out), out, data, size);
        }
        break;
    }
    case MQTTSN_SUBSCRIBE: {
        MQTTSNSubscribe p;
        if (MQTTSNCodec::DeserializeSubscribe(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializeSubscribe(p, out), out, data, size);
        }
        break;
    }
    case MQTTSN_SUBACK: {
        MQTTSNSuback p;
        if (MQTTSNCodec::DeserializeSuback(data, size, p) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializeSuback(p, out), out, data, size);
        }
        break;
    }
    // Both acknowledgements share one struct, so the same type test picks the reader and the
    // writer; a REGACK is never re-encoded as a PUBACK.
    case MQTTSN_REGACK:
    case MQTTSN_PUBACK: {
        MQTTSNAck p;
        int rc = type == MQTTSN_REGACK ? MQTTSNCodec::DeserializeRegack(data, size, p)
                                       : MQTTSNCodec::DeserializePuback(data, size, p);
        if (rc == 0 && Canonical(data, size)) {
            int length = type == MQTTSN_REGACK ? MQTTSNCodec::SerializeRegack(p, out)
                                               : MQTTSNCodec::SerializePuback(p, out);
            CheckSame(length, out, data, size);
        }
        break;
    }
    // A PINGREQ carries only the client id, so the round trip goes through a plain string.
    case MQTTSN_PINGREQ: {
        std::string client_id;
        if (MQTTSNCodec::DeserializePingreq(data, size, client_id) == 0 && Canonical(data, size)) {
            CheckSame(MQTTSNCodec::SerializePingreq(client_id, out), out, data, size);
        }
        break;
    }
    // Types without a round trip are fed to all four readers whatever their type, and the results
    // are thrown away; only reading within the datagram is exercised.
    default: {
        uint8_t code = 0;
        uint16_t value = 0;
        MQTTSNCodec::DeserializeConnack(data, size, code);
        MQTTSNCodec::DeserializePubrec(data, size, value);
        MQTTSNCodec::DeserializePingresp(data, size);
        MQTTSNCodec::DeserializeDisconnect(data, size, value);
        break;
    }
    }
}

// Runs independently of the MQTT-SN result, so bytes the codec refuses still reach the discovery
// reader.
void Discovery(const uint8_t* data, int size)
{
    int offset = 0;
    int payload_length = 0;
    int type = ZarniDiscoveryPacket::DecodeHeader(data, size, &offset, &payload_length);
    // A negative type means the header was refused and there is no payload to look at.
    if (type < 0) {
        return;
    }
    // The header, 4 more bytes and the payload must cover the datagram exactly; for example,
    // offset 2 and payload_length 10 only pass with size 16.
    Check(offset + 4 + payload_length == size);
    const uint8_t* payload = data + offset + 4;
    ZarniDiscoveryPacket::DeviceDetected detected;
    // Both device parsers get the same payload, and each MAC bound is checked only on success.
    if (ZarniDiscoveryPacket::ParseDeviceDetected(payload, payload_length, detected) == 0) {
        Check(detected.mac.size() <= ZarniDiscoveryPacket::kMaxMacLength);
    }
    ZarniDiscoveryPacket::DeviceResponse response;
    if (ZarniDiscoveryPacket::ParseDeviceResponse(payload, payload_length, response) == 0) {
        Check(response.mac.size() <= ZarniDiscoveryPacket::kMaxMacLength);
    }
    ZarniDiscoveryPacket::ConnectRequest request;
    // The result is ignored; only the bounds of the read matter here.
    ZarniDiscoveryPacket::ParseConnectRequest(payload, payload_length, request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy is exactly size bytes long, so a read one byte past the datagram lands outside the
    // allocation. An empty input passes nullptr with length 0.
    std::vector<uint8_t> datagram(data, data + size);
    const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();
    int length = static_cast<int>(datagram.size());
    int type = MQTTSNCodec::DecodeHeader(bytes, length);
    if (type >= 0) {
        RoundTrip(type, bytes, length);
    }
    // Every datagram also goes to discovery, even one the MQTT-SN header rejected.
    Discovery(bytes, length);
    return 0;
}
