/*
 * Holds the checked helpers that condition and action codecs build on. They read JSON members with
 * a type check and a fallback, and move MACs between bytes, hex and a length-prefixed binary
 * field. They also write long byte runs in bounded steps and parse V2 datapoints against a product
 * template. Failures come back as false, -1 or the parser's code, and out-parameters are replaced
 * only on success.
 */
#include "AutomationCodec.h"

#include <algorithm>

#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "ZarniCore_Utils.h"
#include "ZarniProductManager.h"
#include "ZarniResult.h"

uint32_t AutomationCodec::JsonUInt(const Json::Value& object, const char* member, uint32_t fallback)
{
    if (!object.isObject()) {
        return fallback;
    }
    // asUInt is reached only after isUInt passed, so a negative or text value reads as the
    // fallback: {"n": -1} with fallback 7 gives 7.
    const Json::Value& value = object[member];
    return value.isUInt() ? value.asUInt() : fallback;
}

int AutomationCodec::JsonInt(const Json::Value& object, const char* member, int fallback)
{
    if (!object.isObject()) {
        return fallback;
    }
    const Json::Value& value = object[member];
    return value.isInt() ? value.asInt() : fallback;
}

std::string AutomationCodec::JsonString(const Json::Value& object, const char* member)
{
    if (!object.isObject()) {
        return std::string();
    }
    const Json::Value& value = object[member];
    return value.isString() ? value.asString() : std::string();
}

std::string AutomationCodec::MacToHex(const std::vector<unsigned char>& mac)
{
    return ZarniCore_Utils::GetBufHex(mac.data(), static_cast<int>(mac.size()), false, false);
}

bool AutomationCodec::MacFromHex(const std::string& hex, std::vector<unsigned char>& mac)
{
    // Each byte takes two characters, so odd lengths cannot map, and 510 characters is the most
    // for the 255-byte limit.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxMacBytes) {
        return false;
    }
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = hex[i * 2 + j];
            unsigned nibble;
            if (c >= '0' && c <= '9') {
                nibble = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                nibble = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                nibble = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            // The high nibble comes first: "A5" gives 10 * 16 + 5 = 165.
            value = value * 16 + nibble;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    // Swapping only after every pair parsed leaves mac unchanged when any character is bad.
    mac.swap(bytes);
    return true;
}

bool AutomationCodec::ReadMac(XByteBuf& body, std::vector<unsigned char>& mac)
{
    uint8_t length = body.ReadByte();
    // The length is checked against the bytes left before any MAC byte is read, so a length of 200
    // with 10 bytes left fails here.
    if (body.HasError() || length > body.Remaining()) {
        return false;
    }
    const unsigned char* bytes = body.ReadBytes(length);
    // A zero length may give no pointer, and that still reads as an empty MAC.
    if (length > 0 && !bytes) {
        return false;
    }
    mac.assign(bytes, bytes + length);
    return true;
}

int AutomationCodec::WriteMac(XByteBuf& out, const std::vector<unsigned char>& mac)
{
    if (mac.size() > kMaxMacBytes) {
        return -1;
    }
    int rc = out.WriteByte(static_cast<uint8_t>(mac.size()));
    if (rc == 0 && !mac.empty()) {
        rc = out.WriteBytes(mac.data(), static_cast<int>(mac.size()));
    }
    return rc;
}

int AutomationCodec::WriteBytes(XByteBuf& out, const unsigned char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // No chunk exceeds kMaxGrowth, so a longer run goes out as several WriteBytes calls, and
        // the first failing call stops the loop.
        size_t step = std::min(length - done, static_cast<size_t>(XByteBuf::kMaxGrowth));
        if (out.WriteBytes(data + done, static_cast<int>(step)) != 0) {
            return -1;
        }
        done += step;
    }
    return 0;
}

int AutomationCodec::ReadDataPointsV2(const std::string& product_id, XByteBuf& body, XDeviceDataPoint& points)
{
    // With no catalogue instance or no template the model stays empty, and the parser then goes by
    // the types announced in the body.
    XDeviceDataPoint model;
    if (ZarniProductManager* catalogue = ZarniProductManager::GetInstanceOnly()) {
        Json::Value datapoints;
        if (catalogue->GetDeviceDataPointTemplate(product_id, datapoints) == 0) {
            model.ReadTemplateFromJson(datapoints);
        }
    }
    // Parsing into a fresh object keeps points untouched when the parser refuses.
    XDeviceDataPoint parsed;
    int rc = model.ParseDataPointSetV2(body, parsed, true);
    if (rc != 0) {
        return rc;
    }
    points = std::move(parsed);
    return 0;
}
