#pragma once

#include <cstdint>
#include <vector>

class ZarniMQTTSNSession;

// Appends big-endian fields to a payload being built.
class WireWriter {
public:
    static void Put16(std::vector<uint8_t>& out, uint16_t value);
    static void Put32(std::vector<uint8_t>& out, uint32_t value);
    static void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes);
    // A key agreement's offer: P (u16 length + bytes), G, the public key
    // (u16 length + bytes).
    static void PutKeyOffer(std::vector<uint8_t>& out, const ZarniMQTTSNSession& session);
};
