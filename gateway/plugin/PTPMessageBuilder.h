#pragma once

#include <json/value.h>

#include <string>

class XDataPoint;
class XDeviceDataPoint;

// The JSON documents the gateway publishes to plug-ins.
class PTPMessageBuilder {
public:
    // Compact, members in ascending key order, one newline after it.
    static std::string Text(const Json::Value& message);

    static Json::Value Code(int code);
    static Json::Value DeviceDelete(int msg_id, const std::string& product_id, const std::string& mac, int code);
    static Json::Value DeviceSet(int msg_id, const std::string& product_id, const std::string& mac,
                                 const XDeviceDataPoint& points);
    // "index", "type" (the wire type), "name" when the datapoint has one and
    // "value" when it holds one: booleans as true/false, integers as
    // numbers, floats as reals, texts as strings, byte arrays as Base64.
    static Json::Value DataPoint(const XDataPoint& point);
    // type 0 "text", 1 "json", 2 "base64", anything else "none" with an
    // empty body.
    static Json::Value CustomMessage(int type, const std::string& body);
    // check_info is the cloud's answer, or null for none. False when it is
    // not a JSON object or one of the copied members is of the wrong type:
    // an answer with made-up values could start a wrong upgrade.
    static bool FirmwareCheckResult(int msg_id, const std::string& product_id, const std::string& mac,
                                    const char* check_info, Json::Value& out);
    static Json::Value FirmwareReportResult(int msg_id, const std::string& product_id, const std::string& mac,
                                            const char* start_date);
    static Json::Value GatewayEvent(int gwcode, const std::string& param1);
    static Json::Value OptCall(int msg_id, const std::string& product_id, const std::string& mac,
                               const std::string& device_key, int device_id, int version, int callcode);
    static Json::Value Switch(int msg_id, const std::string& product_id, const std::string& mac,
                              const std::string& ip, int port);
};
