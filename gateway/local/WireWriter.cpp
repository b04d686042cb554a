/*
 * Appends big-endian integers and raw bytes to a caller's vector, and writes a session's key
 * agreement offer with those same helpers.
 */
#include "WireWriter.h"

#include "ZarniMQTTSNSession.h"

void WireWriter::Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void WireWriter::Put32(std::vector<uint8_t>& out, uint32_t value)
{
    // The high half goes first, so 0x01020304 appends 01 02 03 04.
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value));
}

void WireWriter::PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void WireWriter::PutKeyOffer(std::vector<uint8_t>& out, const ZarniMQTTSNSession& session)
{
    // P and the key are fetched once each, so each length prefix describes the very bytes written
    // after it.
    const std::vector<uint8_t> p = session.GetSimpleDHPParam();
    const std::vector<uint8_t> key = session.GetSimpleDHPublicKey();
    Put16(out, static_cast<uint16_t>(p.size()));
    PutBytes(out, p);
    out.push_back(session.GetSimpleDHGParam());
    Put16(out, static_cast<uint16_t>(key.size()));
    PutBytes(out, key);
}
