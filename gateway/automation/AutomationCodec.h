#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

class XByteBuf;
class XDeviceDataPoint;

// Pieces of the binary and JSON forms shared by conditions and actions.
// Every reader checks its input: a wrong JSON type reads as the fallback,
// never as an exception; a binary field that does not fit fails.
class AutomationCodec {
public:
    // The MAC length travels in one byte.
    static constexpr size_t kMaxMacBytes = 255;

    static uint32_t JsonUInt(const Json::Value& object, const char* member, uint32_t fallback = 0);
    static int JsonInt(const Json::Value& object, const char* member, int fallback = 0);
    static std::string JsonString(const Json::Value& object, const char* member);

    // Upper-case hex without separators.
    static std::string MacToHex(const std::vector<unsigned char>& mac);
    // Even-length hex of at most kMaxMacBytes bytes; false otherwise.
    static bool MacFromHex(const std::string& hex, std::vector<unsigned char>& mac);

    // MAC length byte and bytes; false when it does not fit the body.
    static bool ReadMac(XByteBuf& body, std::vector<unsigned char>& mac);
    static int WriteMac(XByteBuf& out, const std::vector<unsigned char>& mac);

    // Any length, in the steps the buffer grows by.
    static int WriteBytes(XByteBuf& out, const unsigned char* data, size_t length);

    // V2 entries from the cursor to the end of body, read against the
    // product's datapoint template when the catalogue knows one (an index it
    // lacks takes the announced type). 0 with points replaced, or the
    // parser's refusal with points unchanged.
    static int ReadDataPointsV2(const std::string& product_id, XByteBuf& body, XDeviceDataPoint& points);
};
