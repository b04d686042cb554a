/*
 * Builds the JSON objects the gateway sends to the scene engine and reads fields out of the
 * objects the engine sends. Each function is static and keeps no state. Each builder returns a
 * fresh object for the caller to serialise, and each reader checks a member's JSON type before it
 * takes the value.
 */
#include "SEPMessages.h"

#include "JsonText.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"

Json::Value SEPMessages::ConfigResult(const SEPGatewayIdentity& gateway, const std::string& api_host,
                                      const std::string* token, const std::string& expire_in)
{
    Json::Value message(Json::objectValue);
    message["mac"] = gateway.mac_hex;
    message["thing_id"] = gateway.device_id;
    message["product_id"] = gateway.product_id;
    message["device_key"] = gateway.device_key;
    message["api_host"] = api_host;
    if (token) {
        message["token"] = *token;
        message["expire_in"] = expire_in;
    }
    return message;
}

Json::Value SEPMessages::Single(const char* name, const Json::Value& value)
{
    Json::Value message(Json::objectValue);
    message[name] = value;
    return message;
}

Json::Value SEPMessages::Status(int online) { return Single("gateway_online", online); }

Json::Value SEPMessages::Code(unsigned code) { return Single("code", code); }

Json::Value SEPMessages::Execute(int scene_id) { return Single("scene_id", scene_id); }

Json::Value SEPMessages::ThingUpdate(const std::string& mac_hex, int device_id, const std::string& product_id,
                                     uint64_t time_ms, const XDeviceDataPoint& points, const std::vector<int>& indexes)
{
    Json::Value message(Json::objectValue);
    message["mac"] = mac_hex;
    message["thing_id"] = device_id;
    message["product_id"] = product_id;
    // Cast to Json::UInt64 so that the whole 64-bit count is kept instead of being cut to an int.
    message["time"] = static_cast<Json::UInt64>(time_ms);
    Json::Value attribute(Json::objectValue);
    for (int index : indexes) {
        const XDataPoint* point = points.GetDataPointByDPIndex(index);
        if (!point) {
            XLOG_WARN("Get data point error![index:%d]", index);
            continue;
        }
        if (point->GetName().empty()) {
            XLOG_WARN("SEP datapoint %d of %s has no name: not sent", index, mac_hex.c_str());
            continue;
        }
        std::string value;
        point->GetValueString(value);
        // Two datapoints with the same name, or an index listed twice, write the same member, so
        // the last one read is the one sent.
        attribute[point->GetName()] = value;
    }
    message["attribute"] = attribute;
    return message;
}

bool SEPMessages::ThingIdOf(const Json::Value& message, int& device_id)
{
    // The 8 is the length of "thing_id". find returns null when the member is absent.
    const Json::Value* id = message.find("thing_id", "thing_id" + 8);
    // Integers only: a text or a fraction names no device.
    const bool integer = id && (id->type() == Json::intValue || id->type() == Json::uintValue);
    // isInt also refuses an unsigned value above the int range, such as 3000000000, which asInt
    // could not return.
    if (!integer || !id->isInt() || id->asInt() <= 0) {
        return false;
    }
    device_id = id->asInt();
    return true;
}

std::string SEPMessages::ValueText(const Json::Value& value)
{
    if (value.isObject() || value.isArray()) {
        return JsonText::Compact(value);
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    // A null member gives an empty text rather than the text "null".
    if (value.isNull()) {
        return std::string();
    }
    return value.asString();
}
