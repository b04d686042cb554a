/*
 * Converts between bytes and hex text through ZarniCore_Utils, reporting bad input as a gtest
 * failure and an empty result instead of an exception.
 */
#include "HexBytes.h"

#include <gtest/gtest.h>

#include "ZarniCore_Utils.h"

std::string Hex(const unsigned char* bytes, int count) { return ZarniCore_Utils::GetBufHex(bytes, count, false, true); }

std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), static_cast<int>(bytes.size())); }

Bytes FromHex(const std::string& hex)
{
    // There is room for two hex digits per byte, so "0a1b" gets 2 bytes.
    Bytes bytes(hex.size() / 2);
    int capacity = static_cast<int>(bytes.size());
    if (ZarniCore_Utils::HexToBuf(hex, bytes.data(), capacity) != 0) {
        ADD_FAILURE() << "not hex: " << hex;
        return Bytes();
    }
    return bytes;
}
