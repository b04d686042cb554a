#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "XDeviceDataPoint.h"

class XByteBuf;

// The device part that a linkage condition and a datapoint action share: a
// MAC, a product id and datapoints, in binary and JSON.
class AutomationDeviceTarget {
public:
    // MAC length and bytes, then the product id as a short string. 0;
    // ZARNI_ERR_MALFORMED when they do not fit; ZARNI_ERR_INVALID_PRODUCT_ID
    // without a MAC or product id (the stored JSON form could not keep it,
    // so it would vanish at the next start).
    static int ReadHead(XByteBuf& body, std::vector<unsigned char>& mac, std::string& product_id);
    int WriteHead(XByteBuf& out) const;
    // V2 entries up to the end of the body.
    int WritePoints(XByteBuf& out) const;
    // Reads head and points, either all or nothing; extra bytes between
    // them come from between (the condition's compare method).
    template <typename Between> int Read(XByteBuf& body, Between between);

    void WriteJson(Json::Value& object) const;
    // "mac" (even-length hex) and "product_id" must be there:
    // ZARNI_ERR_INVALID_PRODUCT_ID otherwise, nothing changed.
    int ReadJsonHead(const Json::Value& object);

    std::vector<unsigned char> mac;
    std::string product_id;
    XDeviceDataPoint points;

private:
    int ReadPoints(XByteBuf& body, std::vector<unsigned char>& new_mac, std::string& new_product_id);
};

template <typename Between> int AutomationDeviceTarget::Read(XByteBuf& body, Between between)
{
    std::vector<unsigned char> new_mac;
    std::string new_product_id;
    int rc = ReadHead(body, new_mac, new_product_id);
    if (rc != 0) {
        return rc;
    }
    rc = between(body);
    return rc != 0 ? rc : ReadPoints(body, new_mac, new_product_id);
}
