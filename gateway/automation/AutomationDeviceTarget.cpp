/*
 * Reads and writes the MAC, product id and datapoints of a device target in binary and JSON. New
 * values are staged in locals and swapped into the members only after the whole part parsed. A
 * binary read runs ReadHead, then the caller's between step, then ReadPoints, in that order.
 */
#include "AutomationDeviceTarget.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"
#include "ZarniResult.h"

int AutomationDeviceTarget::ReadHead(XByteBuf& body, std::vector<unsigned char>& mac, std::string& product_id)
{
    if (!AutomationCodec::ReadMac(body, mac)) {
        return ZARNI_ERR_MALFORMED;
    }
    // A read past the end sets the buffer's error flag instead of failing the call, so the flag is
    // tested right after.
    product_id = body.ReadUTFByteLen();
    if (body.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    // Both fields were read, but an empty one gets its own code, distinct from a malformed body.
    return mac.empty() || product_id.empty() ? ZARNI_ERR_INVALID_PRODUCT_ID : 0;
}

int AutomationDeviceTarget::ReadPoints(XByteBuf& body, std::vector<unsigned char>& new_mac, std::string& new_product_id)
{
    // The between step may have run past the end, and its error flag is caught here before any
    // datapoint parsing.
    if (body.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    XDeviceDataPoint new_points;
    int rc = AutomationCodec::ReadDataPointsV2(new_product_id, body, new_points);
    if (rc != 0) {
        return rc;
    }
    // Members change only here, after the points parsed, so a refusal at any earlier step leaves
    // the target as it was.
    mac.swap(new_mac);
    product_id.swap(new_product_id);
    points = std::move(new_points);
    return 0;
}

int AutomationDeviceTarget::WriteHead(XByteBuf& out) const
{
    return AutomationCodec::WriteMac(out, mac) | out.WriteUTFOneByteLen(product_id);
}

int AutomationDeviceTarget::WritePoints(XByteBuf& out) const
{
    // An empty point set writes nothing and counts as success.
    return points.GetDataPointCount() > 0 && points.DeviceDataPointV2(out) < 0 ? -1 : 0;
}

void AutomationDeviceTarget::WriteJson(Json::Value& object) const
{
    object["mac"] = AutomationCodec::MacToHex(mac);
    object["product_id"] = product_id;
    Json::Value datapoints(Json::arrayValue);
    points.WriteToJson(datapoints);
    object["datapoints"] = datapoints;
}

int AutomationDeviceTarget::ReadJsonHead(const Json::Value& object)
{
    std::string mac_hex = AutomationCodec::JsonString(object, "mac");
    std::string new_product_id = AutomationCodec::JsonString(object, "product_id");
    std::vector<unsigned char> new_mac;
    if (mac_hex.empty() || new_product_id.empty() || !AutomationCodec::MacFromHex(mac_hex, new_mac)) {
        return ZARNI_ERR_INVALID_PRODUCT_ID;
    }
    mac.swap(new_mac);
    product_id.swap(new_product_id);
    return 0;
}
