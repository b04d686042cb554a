/*
 * Builds the JSON messages the gateway sends to plug-ins, each as a Json::Value that Text turns
 * into one compact line ending in a newline. The device messages start from Addressed, which fills
 * msg_id, product_id and mac, and then add their own members. DeviceSet turns each datapoint into
 * an object through DataPoint, which hands the value to DataPointValue according to the
 * datapoint's type. FirmwareCheckResult is the one builder that can fail, because it copies
 * members from a cloud answer that CopyCheckInfo checks by type. Every builder is static and keeps
 * no state between calls.
 */
#include "PTPMessageBuilder.h"

#include "JsonText.h"
#include "XDeviceDataPoint.h"
#include "ZarniCore_Utils.h"

namespace {

// Members copied into the check result as strings; an integral number here is written as its
// decimal text, e.g. an id of 42 becomes "42".
constexpr const char* kCheckTexts[] = {"id", "name", "description", "from_version_url", "from_version_md5",
                                       "target_version_url", "target_version_md5"};
// Members copied as int; a value that is not an int, such as 3.5 or the string "3", makes the
// whole copy fail.
constexpr const char* kCheckNumbers[] = {"from_version", "from_version_size", "target_version", "target_version_size",
                                         "upgrade_count", "status", "type", "identify"};

// Base object for the device messages: the message id and the two members that name the device.
Json::Value Addressed(int msg_id, const std::string& product_id, const std::string& mac)
{
    Json::Value message(Json::objectValue);
    message["msg_id"] = msg_id;
    message["product_id"] = product_id;
    message["mac"] = mac;
    return message;
}

// Sets "value" from the datapoint's own type; a type not listed adds no "value" member at all.
// Byte and unsigned types go out as Json::UInt, signed ones as Json::Int, and a float is widened
// to double.
void DataPointValue(const XDataPoint& point, Json::Value& out)
{
    switch (point.GetType()) {
    case E_TYPE_BOOL:
        out["value"] = point.GetBoolValue();
        break;
    case E_TYPE_BYTE:
        out["value"] = static_cast<Json::UInt>(point.GetByteValue());
        break;
    case E_TYPE_INT16:
        out["value"] = static_cast<Json::Int>(point.GetINT16Value());
        break;
    case E_TYPE_UINT16:
        out["value"] = static_cast<Json::UInt>(point.GetUINT16Value());
        break;
    case E_TYPE_INT32:
        out["value"] = static_cast<Json::Int>(point.GetINT32Value());
        break;
    case E_TYPE_UINT32:
        out["value"] = static_cast<Json::UInt>(point.GetUINT32Value());
        break;
    case E_TYPE_FLOAT:
        out["value"] = static_cast<double>(point.GetFloatValue());
        break;
    case E_TYPE_STRING:
    // Strings and byte arrays both take whatever text GetValueString gives.
    case E_TYPE_BYTES: {
        std::string text;
        point.GetValueString(text);
        out["value"] = text;
        break;
    }
    default:
        break;
    }
}

// Copies the check information's members; absent or null ones take their
// empty value.
bool CopyCheckInfo(const Json::Value& info, Json::Value& out)
{
    // A bool, array, object or non-integral real stops the copy; members written to out before
    // that stay there, so callers drop out on false.
    for (const char* key : kCheckTexts) {
        const Json::Value& value = info[key];
        if (value.isNull()) {
            out[key] = "";
        } else if (value.isString()) {
            out[key] = value.asString();
        } else if (value.isIntegral()) {
            out[key] = std::to_string(value.asLargestInt());
        } else {
            return false;
        }
    }
    for (const char* key : kCheckNumbers) {
        const Json::Value& value = info[key];
        if (value.isNull()) {
            out[key] = 0;
        } else if (value.isInt()) {
            out[key] = value.asInt();
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::string PTPMessageBuilder::Text(const Json::Value& message) { return JsonText::Compact(message) + "\n"; }

Json::Value PTPMessageBuilder::Code(int code)
{
    Json::Value message(Json::objectValue);
    message["code"] = code;
    return message;
}

Json::Value PTPMessageBuilder::DeviceDelete(int msg_id, const std::string& product_id, const std::string& mac, int code)
{
    Json::Value message = Addressed(msg_id, product_id, mac);
    message["code"] = code;
    return message;
}

Json::Value PTPMessageBuilder::DeviceSet(int msg_id, const std::string& product_id, const std::string& mac,
                                         const XDeviceDataPoint& points)
{
    Json::Value message = Addressed(msg_id, product_id, mac);
    // The reference binds to the array now stored in message, so each append lands in the message
    // itself.
    Json::Value& list = message["datapoints"] = Json::Value(Json::arrayValue);
    // The array keeps the container's index order, from 0 to GetDataPointCount() - 1.
    for (int i = 0; i < points.GetDataPointCount(); ++i) {
        list.append(DataPoint(*points.GetDataPointInVector(i)));
    }
    return message;
}

Json::Value PTPMessageBuilder::DataPoint(const XDataPoint& point)
{
    Json::Value out(Json::objectValue);
    out["index"] = point.GetIndex();
    out["type"] = point.GetHWDataPointType();
    // An empty name leaves the member out instead of sending "".
    if (!point.GetName().empty()) {
        out["name"] = point.GetName();
    }
    DataPointValue(point, out);
    return out;
}

Json::Value PTPMessageBuilder::CustomMessage(int type, const std::string& body)
{
    static const char* const kTypes[] = {"text", "json", "base64"};
    // Tested before kTypes is indexed, so the index stays within its three entries; e.g. 3 or -1
    // gives "none" and drops the body.
    const bool known = type >= 0 && type <= 2;
    Json::Value message(Json::objectValue);
    message["type"] = known ? kTypes[type] : "none";
    message["body"] = known ? body : "";
    return message;
}

bool PTPMessageBuilder::FirmwareCheckResult(int msg_id, const std::string& product_id, const std::string& mac,
                                            const char* check_info, Json::Value& out)
{
    Json::Value message = Addressed(msg_id, product_id, mac);
    Json::Value info(Json::objectValue);
    // A null check_info skips parsing and leaves info an empty object, so every copied member
    // takes its empty value; a non-null text that does not parse fails.
    if (check_info && !JsonText::Parse(check_info, info)) {
        return false;
    }
    // Parse may also yield an array or a scalar, which the isObject test turns away.
    if (!info.isObject() || !CopyCheckInfo(info, message)) {
        return false;
    }
    // 0 when the cloud answered, 1 when check_info was null.
    message["resultcode"] = check_info ? 0 : 1;
    // out is written only here, so on false the caller's value is left as it was.
    out = std::move(message);
    return true;
}

Json::Value PTPMessageBuilder::FirmwareReportResult(int msg_id, const std::string& product_id, const std::string& mac,
                                                    const char* start_date)
{
    // A null and an empty start date both count as none: resultcode 1 and an empty "startdate".
    const bool dated = start_date && *start_date;
    Json::Value message = Addressed(msg_id, product_id, mac);
    message["resultcode"] = dated ? 0 : 1;
    message["startdate"] = dated ? start_date : "";
    return message;
}

Json::Value PTPMessageBuilder::GatewayEvent(int gwcode, const std::string& param1)
{
    Json::Value message(Json::objectValue);
    message["gwcode"] = gwcode;
    message["param1"] = param1;
    return message;
}

Json::Value PTPMessageBuilder::OptCall(int msg_id, const std::string& product_id, const std::string& mac,
                                       const std::string& device_key, int device_id, int version, int callcode)
{
    Json::Value message = Addressed(msg_id, product_id, mac);
    message["param1"] = device_key;
    // Device id and version share one member joined by a bar, e.g. device_id 7 and version 3 give
    // "7|3".
    message["param2"] = ZarniCore_Utils::string_format("%d|%d", device_id, version);
    message["callcode"] = callcode;
    return message;
}

Json::Value PTPMessageBuilder::Switch(int msg_id, const std::string& product_id, const std::string& mac,
                                      const std::string& ip, int port)
{
    Json::Value message = Addressed(msg_id, product_id, mac);
    message["ip"] = ip;
    message["port"] = port;
    return message;
}
