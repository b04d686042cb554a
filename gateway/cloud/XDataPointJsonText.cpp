// The text and JSON forms of a datapoint's value: every number is checked
// against the type's range before it is stored.

#include "XDataPoint.h"

#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XLog.h"
#include "ZarniBase64.h"

namespace {

// The longest Base64 text whose bytes still fit a value.
constexpr size_t kMaxBase64Length = (XDataPoint::kMaxValueLength + 2) / 3 * 4;

// Both bounds are inclusive, and a long long holds every value of the 32-bit types, so the INT32
// and UINT32 checks (up to 4294967295) need no wider type.
bool InRange(long long value, long long low, long long high) { return value >= low && value <= high; }

} // namespace

// Numbers that the type cannot hold are refused rather than cut to its
// width, which would store a different value than the sender meant.
int XDataPoint::SetIntegerValue(long long value)
{
    // Each integer case stores only after its range check; a failed check breaks to the shared
    // error line and leaves the member as it was. For example, 300 for a byte or -1 for a UINT16
    // is refused.
    switch (type_) {
    case E_TYPE_BOOL:
        // A boolean takes any number: 0 stores 0, and anything else, such as 7 or -1, stores 1.
        byteValue_ = value != 0;
        return 0;
    case E_TYPE_BYTE:
        if (!InRange(value, 0, UINT8_MAX)) {
            break;
        }
        byteValue_ = static_cast<uint8_t>(value);
        return 0;
    case E_TYPE_INT16:
        if (!InRange(value, INT16_MIN, INT16_MAX)) {
            break;
        }
        int16Value_ = static_cast<int16_t>(value);
        return 0;
    case E_TYPE_UINT16:
        if (!InRange(value, 0, UINT16_MAX)) {
            break;
        }
        uint16Value_ = static_cast<uint16_t>(value);
        return 0;
    case E_TYPE_INT32:
        if (!InRange(value, INT32_MIN, INT32_MAX)) {
            break;
        }
        int32Value_ = static_cast<int32_t>(value);
        return 0;
    case E_TYPE_UINT32:
        if (!InRange(value, 0, UINT32_MAX)) {
            break;
        }
        uint32Value_ = static_cast<uint32_t>(value);
        return 0;
    // Float, text and byte arrays never reach this from the readers in this file, so they fall
    // through to the error.
    default:
        break;
    }
    XLOG_ERROR("XDataPoint index:%d value %lld does not fit type %d", index_, value, static_cast<int>(type_));
    return ZARNI_ERR_MALFORMED;
}

int XDataPoint::ReadIntegerText(const char* text, long long& value) const
{
    // strtoll sets errno only on overflow, so errno is reset first; otherwise a leftover ERANGE
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 10);
    // Refuses a text without digits (end == text), trailing characters as in "12abc", and numbers
    // outside long long; leading blanks and a sign are accepted by strtoll.
    if (end == text || *end != '\0' || errno == ERANGE) {
        XLOG_ERROR("XDataPoint index:%d \"%s\" is no decimal integer", index_, text);
        return ZARNI_ERR_MALFORMED;
    }
    value = parsed;
    return 0;
}

int XDataPoint::ReadFloatText(const char* text, float& value) const
{
    char* end = nullptr;
    float parsed = strtof(text, &end);
    // strtof returns an infinite value on overflow, so the finiteness test refuses "1e40" as well
    // as "inf" and "nan"; value is written only on success.
    if (end == text || *end != '\0' || !std::isfinite(parsed)) {
        XLOG_ERROR("XDataPoint index:%d \"%s\" is no finite number", index_, text);
        return ZARNI_ERR_MALFORMED;
    }
    value = parsed;
    return 0;
}

int XDataPoint::SetValue(const char* text)
{
    // A datapoint without a known type has no form to parse the text into.
    if (!text || !IsKnownCoreDataPointType(type_)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    switch (type_) {
    case E_TYPE_STRING:
        return SetString(text, strlen(text));
    case E_TYPE_BYTES: {
        size_t length = strlen(text);
        // The length test comes before decoding, so an oversized text is never decoded; 5460
        // characters decode to at most 4095 bytes.
        if (length > kMaxBase64Length) {
            XLOG_ERROR("XDataPoint::SetValue index:%d Base64 text of %zu bytes refused", index_, length);
            return ZARNI_ERR_TOO_LARGE;
        }
        std::vector<unsigned char> bytes;
        if (ZarniBase64Decode(std::string_view(text, length), bytes) != 0) {
            XLOG_ERROR("XDataPoint::SetValue index:%d invalid Base64 text", index_);
            return ZARNI_ERR_MALFORMED;
        }
        return CloneBytes(bytes.data(), bytes.size());
    }
    case E_TYPE_FLOAT:
        // ReadFloatText writes floatValue_ only when the whole text parses.
        return ReadFloatText(text, floatValue_);
    case E_TYPE_BOOL:
        // The words match in any case. Any other text, such as "1" or "0", goes on to the integer
        // path, where a nonzero number gives true.
        if (strcasecmp(text, "true") == 0 || strcasecmp(text, "false") == 0) {
            byteValue_ = strcasecmp(text, "true") == 0;
            return 0;
        }
        break;
    default:
        break;
    }
    long long value = 0;
    int result = ReadIntegerText(text, value);
    // Integer types are parsed to long long and then range checked; a parse failure returns before
    // anything is stored.
    return result != 0 ? result : SetIntegerValue(value);
}

void XDataPoint::GetValueString(std::string& out) const
{
    // 64 bytes hold any of the integers; a float is printed with %f and six decimals, e.g. 1.5 as
    // "1.500000".
    char number[64];
    switch (type_) {
    case E_TYPE_BOOL:
        out = GetBoolValue() ? "true" : "false";
        return;
    case E_TYPE_BYTE:
        snprintf(number, sizeof(number), "%d", byteValue_);
        break;
    case E_TYPE_INT16:
        snprintf(number, sizeof(number), "%d", int16Value_);
        break;
    case E_TYPE_INT32:
        snprintf(number, sizeof(number), "%d", int32Value_);
        break;
    case E_TYPE_UINT16:
        snprintf(number, sizeof(number), "%u", uint16Value_);
        break;
    case E_TYPE_UINT32:
        snprintf(number, sizeof(number), "%u", uint32Value_);
        break;
    case E_TYPE_FLOAT:
        snprintf(number, sizeof(number), "%f", floatValue_);
        break;
    case E_TYPE_STRING:
        out = stringValue_;
        return;
    case E_TYPE_BYTES:
        out = ZarniBase64Encode(bytesValue_.data(), bytesValue_.size());
        return;
    // An unknown type returns before out is assigned, so out keeps its previous content.
    default:
        return;
    }
    out = number;
}

void XDataPoint::WriteToJson(Json::Value& object) const
{
    object["index"] = index_;
    // The type goes out as its JSON code, not as the core enum value.
    object["type"] = CoreDataPointTypeToJsonDPType(type_);
    switch (type_) {
    case E_TYPE_BOOL:
        // GetBoolValue compares with 1, so the boolean is written as JSON true or false.
        object["value"] = GetBoolValue();
        break;
    case E_TYPE_BYTE:
        object["value"] = byteValue_;
        break;
    case E_TYPE_INT16:
        object["value"] = int16Value_;
        break;
    case E_TYPE_INT32:
        object["value"] = int32Value_;
        break;
    case E_TYPE_UINT16:
        object["value"] = uint16Value_;
        break;
    case E_TYPE_UINT32:
        object["value"] = Json::UInt(uint32Value_);
        break;
    case E_TYPE_FLOAT:
        // The float is widened to double for JSON; ReadJsonValue narrows it back after a range
        // check.
        object["value"] = static_cast<double>(floatValue_);
        break;
    case E_TYPE_STRING:
        object["value"] = stringValue_;
        break;
    case E_TYPE_BYTES:
        // Byte arrays travel as Base64 text, the form that SetValue(text) and ReadJsonValue
        // decode.
        object["value"] = ZarniBase64Encode(bytesValue_.data(), bytesValue_.size());
        break;
    default:
        break;
    }
}

int XDataPoint::ReadValueFromJson(const Json::Value& object)
{
    // A non-object is refused without a log line.
    if (!object.isObject()) {
        return ZARNI_ERR_MALFORMED;
    }
    const Json::Value& value = object["value"];
    // A missing member reads as null through the const object, so an absent and an explicit null
    // "value" both keep the value and succeed.
    if (value.isNull()) {
        return 0;
    }
    int result = ReadJsonValue(value);
    if (result != 0) {
        XLOG_ERROR("XDataPoint::ReadFromJson index:%d \"value\" does not fit type %d", index_, static_cast<int>(type_));
    }
    return result;
}

// JsonCpp's conversions throw or assert on a value of another kind, so each
// kind is tested before it is read.
int XDataPoint::ReadJsonValue(const Json::Value& value)
{
    switch (type_) {
    case E_TYPE_BOOL:
        if (value.isBool()) {
            byteValue_ = value.asBool();
            return 0;
        }
        // A boolean accepts JSON true/false or an integer, any nonzero integer meaning true.
        return value.isInt64() ? SetIntegerValue(value.asInt64()) : ZARNI_ERR_MALFORMED;
    case E_TYPE_BYTE:
    case E_TYPE_INT16:
    case E_TYPE_INT32:
    case E_TYPE_UINT16:
    case E_TYPE_UINT32:
        // Integer types take only JSON integers; SetIntegerValue then refuses values outside the
        // type, e.g. 70000 for INT16.
        return value.isInt64() ? SetIntegerValue(value.asInt64()) : ZARNI_ERR_MALFORMED;
    case E_TYPE_FLOAT: {
        if (!value.isDouble()) {
            return ZARNI_ERR_MALFORMED;
        }
        double number = value.asDouble();
        // A finite double above FLT_MAX would turn infinite as a float, so 1e39 is refused here.
        if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) {
            return ZARNI_ERR_MALFORMED;
        }
        floatValue_ = static_cast<float>(number);
        return 0;
    }
    case E_TYPE_STRING: {
        if (!value.isString()) {
            return ZARNI_ERR_MALFORMED;
        }
        const char* begin = nullptr;
        const char* end = nullptr;
        // getString gives the stored bounds, so a text with embedded zero bytes keeps its full
        // length; a null begin is read as empty.
        value.getString(&begin, &end);
        return SetString(begin ? begin : "", begin ? static_cast<size_t>(end - begin) : 0);
    }
    case E_TYPE_BYTES: {
        if (!value.isString()) {
            return ZARNI_ERR_MALFORMED;
        }
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        size_t length = begin ? static_cast<size_t>(end - begin) : 0;
        // Same bound as the text form: a longer Base64 text cannot decode within kMaxValueLength.
        if (length > kMaxBase64Length) {
            return ZARNI_ERR_TOO_LARGE;
        }
        std::vector<unsigned char> bytes;
        if (ZarniBase64Decode(std::string_view(begin ? begin : "", length), bytes) != 0) {
            return ZARNI_ERR_MALFORMED;
        }
        return CloneBytes(bytes.data(), bytes.size());
    }
    default:
        // A datapoint without a known type accepts no JSON value.
        return ZARNI_ERR_MALFORMED;
    }
}
