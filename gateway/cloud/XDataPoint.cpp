#include "XDataPoint.h"

#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniBase64.h"
#include "ZarniCore_Utils.h"

namespace {

// The longest Base64 text whose bytes still fit a value.
constexpr size_t kMaxBase64Length = (XDataPoint::kMaxValueLength + 2) / 3 * 4;

bool DebugEnabled()
{
    XLog* log = g_log_instance_;
    return log && log->IsEnabled(XLOG_LEVEL_DEBUG);
}

// Raw values of the core API may sit at any alignment.
template <typename T> T Load(const void* raw)
{
    T value;
    memcpy(&value, raw, sizeof(value));
    return value;
}

bool InRange(long long value, long long low, long long high) { return value >= low && value <= high; }

} // namespace

XDataPoint::XDataPoint() { InitValue(); }

XDataPoint::XDataPoint(int index, uint8_t value, bool is_bool, const std::string& name) : name_(name)
{
    Set(index, value, is_bool);
}

XDataPoint::XDataPoint(int index, int16_t value, const std::string& name) : name_(name) { Set(index, value); }

XDataPoint::XDataPoint(int index, uint16_t value, const std::string& name) : name_(name) { Set(index, value); }

XDataPoint::XDataPoint(int index, int32_t value, const std::string& name) : name_(name) { Set(index, value); }

XDataPoint::XDataPoint(int index, uint32_t value, const std::string& name) : name_(name) { Set(index, value); }

XDataPoint::XDataPoint(int index, float value, const std::string& name) : name_(name) { Set(index, value); }

XDataPoint::XDataPoint(int index, const char* text, int length, const std::string& name) : name_(name)
{
    index_ = index;
    type_ = E_TYPE_STRING;
    Set(index, text, length);
}

XDataPoint::XDataPoint(int index, const unsigned char* bytes, int length, const std::string& name) : name_(name)
{
    index_ = index;
    type_ = E_TYPE_BYTES;
    Set(index, bytes, length);
}

XDataPoint::XDataPoint(const _tagZarniCore_DataPoint* node)
{
    if (node) {
        index_ = node->index;
        Set(node);
    }
}

XDataPoint::XDataPoint(const XDataPoint& other)
    : index_(other.index_), type_(other.type_), name_(other.name_), byteValue_(other.byteValue_),
      floatValue_(other.floatValue_), int16Value_(other.int16Value_), int32Value_(other.int32Value_),
      uint16Value_(other.uint16Value_), uint32Value_(other.uint32Value_), stringValue_(other.stringValue_),
      bytesValue_(other.bytesValue_)
{
}

std::unique_ptr<XDataPoint> XDataPoint::Create(int index, int core_type, const std::string& name)
{
    if (!IsKnownCoreDataPointType(core_type)) {
        return nullptr;
    }
    auto point = std::make_unique<XDataPoint>();
    point->index_ = index;
    point->type_ = static_cast<eZarniCore_DataPointType>(core_type);
    point->name_ = name;
    return point;
}

void XDataPoint::InitValue()
{
    name_.clear();
    appDataType_ = -1;
    ClearValues();
}

void XDataPoint::ClearValues()
{
    byteValue_ = 0;
    floatValue_ = 0;
    int16Value_ = 0;
    int32Value_ = 0;
    uint16Value_ = 0;
    uint32Value_ = 0;
    stringValue_.clear();
    bytesValue_.clear();
    bytesValue_.shrink_to_fit();
}

// The value members of another type are emptied so that a replaced text or
// array does not stay allocated.
void XDataPoint::Retype(eZarniCore_DataPointType type)
{
    if (type_ != type) {
        ClearValues();
        type_ = type;
    }
}

void XDataPoint::Set(int index, uint8_t value, bool is_bool)
{
    index_ = index;
    Retype(is_bool ? E_TYPE_BOOL : E_TYPE_BYTE);
    byteValue_ = is_bool ? (value != 0) : value;
}

void XDataPoint::Set(int index, int16_t value)
{
    index_ = index;
    Retype(E_TYPE_INT16);
    int16Value_ = value;
}

void XDataPoint::Set(int index, uint16_t value)
{
    index_ = index;
    Retype(E_TYPE_UINT16);
    uint16Value_ = value;
}

void XDataPoint::Set(int index, int32_t value)
{
    index_ = index;
    Retype(E_TYPE_INT32);
    int32Value_ = value;
}

void XDataPoint::Set(int index, uint32_t value)
{
    index_ = index;
    Retype(E_TYPE_UINT32);
    uint32Value_ = value;
}

void XDataPoint::Set(int index, float value)
{
    index_ = index;
    Retype(E_TYPE_FLOAT);
    floatValue_ = value;
}

int XDataPoint::Set(int index, const char* text, int length)
{
    if (length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int result = SetString(text ? text : "", text ? static_cast<size_t>(length) : 0);
    if (result == 0) {
        index_ = index;
    }
    return result;
}

int XDataPoint::Set(int index, const unsigned char* bytes, int length)
{
    int result = CloneBytes(bytes, bytes && length > 0 ? static_cast<size_t>(length) : 0);
    if (result == 0) {
        index_ = index;
    }
    return result;
}

int XDataPoint::Set(int index, int core_type, const void* raw, unsigned length)
{
    if (!IsKnownCoreDataPointType(core_type)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (core_type == E_TYPE_STRING || core_type == E_TYPE_BYTES) {
        if (length > static_cast<unsigned>(kMaxValueLength)) {
            XLOG_ERROR("XDataPoint::Set index:%d value of %u bytes refused", index, length);
            return ZARNI_ERR_TOO_LARGE;
        }
        int count = static_cast<int>(length);
        return core_type == E_TYPE_STRING ? Set(index, static_cast<const char*>(raw), count)
                                          : Set(index, static_cast<const unsigned char*>(raw), count);
    }
    if (!raw || length < static_cast<unsigned>(CoreDataPointTypeWidth(core_type))) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    switch (core_type) {
    case E_TYPE_BOOL:
    case E_TYPE_BYTE:
        Set(index, *static_cast<const uint8_t*>(raw), core_type == E_TYPE_BOOL);
        break;
    case E_TYPE_INT16:
        Set(index, Load<int16_t>(raw));
        break;
    case E_TYPE_UINT16:
        Set(index, Load<uint16_t>(raw));
        break;
    case E_TYPE_INT32:
        Set(index, Load<int32_t>(raw));
        break;
    case E_TYPE_UINT32:
        Set(index, Load<uint32_t>(raw));
        break;
    default:
        Set(index, Load<float>(raw));
        break;
    }
    return 0;
}

int XDataPoint::Set(const _tagZarniCore_DataPoint* node)
{
    if (!node) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    return Set(node->index, node->type, node->value, node->length);
}

int XDataPoint::SetString(const char* text, size_t length)
{
    if (length > static_cast<size_t>(kMaxValueLength)) {
        XLOG_ERROR("XDataPoint::Set index:%d text of %zu bytes refused", index_, length);
        return ZARNI_ERR_TOO_LARGE;
    }
    // The text may be this datapoint's own.
    std::string copy(text, length);
    Retype(E_TYPE_STRING);
    stringValue_.swap(copy);
    return 0;
}

int XDataPoint::CloneBytes(const unsigned char* bytes, size_t length)
{
    if (length > static_cast<size_t>(kMaxValueLength)) {
        XLOG_ERROR("XDataPoint::Set index:%d byte array of %zu bytes refused", index_, length);
        return ZARNI_ERR_TOO_LARGE;
    }
    if (type_ == E_TYPE_BYTES && length > 0 && bytes == bytesValue_.data()) {
        return 0;
    }
    std::vector<unsigned char> copy(bytes, bytes + length);
    Retype(E_TYPE_BYTES);
    bytesValue_.swap(copy);
    return 0;
}

int XDataPoint::GetValueLen() const
{
    switch (type_) {
    case E_TYPE_STRING:
        return static_cast<int>(stringValue_.size());
    case E_TYPE_BYTES:
        return static_cast<int>(bytesValue_.size());
    default:
        return CoreDataPointTypeWidth(type_);
    }
}

const void* XDataPoint::GetVoidValue(int& length) const
{
    length = GetValueLen();
    switch (type_) {
    case E_TYPE_BOOL:
    case E_TYPE_BYTE:
        return &byteValue_;
    case E_TYPE_INT16:
        return &int16Value_;
    case E_TYPE_UINT16:
        return &uint16Value_;
    case E_TYPE_INT32:
        return &int32Value_;
    case E_TYPE_UINT32:
        return &uint32Value_;
    case E_TYPE_FLOAT:
        return &floatValue_;
    case E_TYPE_STRING:
        return stringValue_.data();
    case E_TYPE_BYTES:
        return bytesValue_.empty() ? nullptr : bytesValue_.data();
    default:
        return nullptr;
    }
}

int XDataPoint::SetValue(const void* raw, unsigned length) { return Set(index_, type_, raw, length); }

int XDataPoint::SetValue(const XDataPoint* other)
{
    if (!other || other->type_ != type_) {
        XLOG_ERROR("XDataPoint::SetValue type not match");
        return ZARNI_ERR_TYPE_MISMATCH;
    }
    if (other == this) {
        return 0;
    }
    byteValue_ = other->byteValue_;
    floatValue_ = other->floatValue_;
    int16Value_ = other->int16Value_;
    int32Value_ = other->int32Value_;
    uint16Value_ = other->uint16Value_;
    uint32Value_ = other->uint32Value_;
    stringValue_ = other->stringValue_;
    bytesValue_ = other->bytesValue_;
    return 0;
}

// Numbers that the type cannot hold are refused rather than cut to its
// width, which would store a different value than the sender meant.
int XDataPoint::SetIntegerValue(long long value)
{
    switch (type_) {
    case E_TYPE_BOOL:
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
    default:
        break;
    }
    XLOG_ERROR("XDataPoint index:%d value %lld does not fit type %d", index_, value, static_cast<int>(type_));
    return ZARNI_ERR_MALFORMED;
}

int XDataPoint::ReadIntegerText(const char* text, long long& value) const
{
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(text, &end, 10);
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
    if (end == text || *end != '\0' || !std::isfinite(parsed)) {
        XLOG_ERROR("XDataPoint index:%d \"%s\" is no finite number", index_, text);
        return ZARNI_ERR_MALFORMED;
    }
    value = parsed;
    return 0;
}

int XDataPoint::SetValue(const char* text)
{
    if (!text || !IsKnownCoreDataPointType(type_)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    switch (type_) {
    case E_TYPE_STRING:
        return SetString(text, strlen(text));
    case E_TYPE_BYTES: {
        size_t length = strlen(text);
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
        return ReadFloatText(text, floatValue_);
    case E_TYPE_BOOL:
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
    return result != 0 ? result : SetIntegerValue(value);
}

void XDataPoint::GetValueString(std::string& out) const
{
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
    default:
        return;
    }
    out = number;
}

void XDataPoint::WriteToJson(Json::Value& object) const
{
    object["index"] = index_;
    object["type"] = CoreDataPointTypeToJsonDPType(type_);
    switch (type_) {
    case E_TYPE_BOOL:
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
        object["value"] = static_cast<double>(floatValue_);
        break;
    case E_TYPE_STRING:
        object["value"] = stringValue_;
        break;
    case E_TYPE_BYTES:
        object["value"] = ZarniBase64Encode(bytesValue_.data(), bytesValue_.size());
        break;
    default:
        break;
    }
}

int XDataPoint::ReadValueFromJson(const Json::Value& object)
{
    if (!object.isObject()) {
        return ZARNI_ERR_MALFORMED;
    }
    const Json::Value& value = object["value"];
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
        return value.isInt64() ? SetIntegerValue(value.asInt64()) : ZARNI_ERR_MALFORMED;
    case E_TYPE_BYTE:
    case E_TYPE_INT16:
    case E_TYPE_INT32:
    case E_TYPE_UINT16:
    case E_TYPE_UINT32:
        return value.isInt64() ? SetIntegerValue(value.asInt64()) : ZARNI_ERR_MALFORMED;
    case E_TYPE_FLOAT: {
        if (!value.isDouble()) {
            return ZARNI_ERR_MALFORMED;
        }
        double number = value.asDouble();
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
        return ZARNI_ERR_MALFORMED;
    }
}

int XDataPoint::GetDataPointLengthV2() const
{
    if (!IsKnownCoreDataPointType(type_)) {
        return 0;
    }
    return 3 + GetValueLen();
}

int XDataPoint::WriteDPValueV2(XByteBuf& out) const
{
    int length = GetDataPointLengthV2();
    if (length == 0) {
        return 0;
    }
    int value_length = GetValueLen();
    // Room first, so that a failed write leaves no half entry behind.
    if (value_length > kMaxValueLength || out.AutoAdjustBufferSize(length) < 0) {
        return -1;
    }
    out.WriteByte(static_cast<uint8_t>(index_ & 0xFF));
    out.WriteInt16(static_cast<int16_t>(GetLengthFlag(type_, value_length)));
    switch (type_) {
    case E_TYPE_BOOL:
    case E_TYPE_BYTE:
        out.WriteByte(byteValue_);
        break;
    case E_TYPE_INT16:
        out.WriteInt16(int16Value_);
        break;
    case E_TYPE_UINT16:
        out.WriteInt16(static_cast<int16_t>(uint16Value_));
        break;
    case E_TYPE_INT32:
        out.WriteInt32(int32Value_);
        break;
    case E_TYPE_UINT32:
        out.WriteUInt32(uint32Value_);
        break;
    case E_TYPE_FLOAT:
        out.WriteFLOAT(floatValue_);
        break;
    case E_TYPE_STRING:
        out.WriteBytes(stringValue_.data(), value_length);
        break;
    default:
        out.WriteBytes(bytesValue_.data(), value_length);
        break;
    }
    return length;
}

int XDataPoint::ReadValueV2(uint16_t flag, XByteBuf& in)
{
    int length = GetLengthFromFlag(flag);
    int width = CoreDataPointTypeWidth(type_);
    bool fits = IsKnownCoreDataPointType(type_) && !in.HasError() && length <= in.Remaining() &&
                (width == 0 || length == width);
    if (!fits) {
        XLOG_ERROR("XDataPoint::ReadValueV2 index:%d type:%d entry of %d bytes does not fit (%d left)", index_, static_cast<int>(type_),
                   length, in.Remaining());
        return ZARNI_ERR_MALFORMED;
    }
    switch (type_) {
    case E_TYPE_BOOL:
        byteValue_ = in.ReadByte() != 0;
        break;
    case E_TYPE_BYTE:
        byteValue_ = in.ReadByte();
        break;
    case E_TYPE_INT16:
        int16Value_ = in.ReadInt16();
        break;
    case E_TYPE_UINT16:
        uint16Value_ = in.ReadUInt16();
        break;
    case E_TYPE_INT32:
        int32Value_ = in.ReadInt32();
        break;
    case E_TYPE_UINT32:
        uint32Value_ = in.ReadUInt32();
        break;
    case E_TYPE_FLOAT:
        floatValue_ = in.ReadFloat();
        break;
    case E_TYPE_STRING:
        stringValue_ = in.ReadFixUTF(length);
        break;
    default: {
        const unsigned char* bytes = in.ReadBytes(length);
        bytesValue_.assign(bytes, bytes + length);
        if (DebugEnabled()) {
            XLOG_DEBUG("ReadDataPointValueV2 len:%d,valve:%s", length,
                       ZarniCore_Utils::GetBufHex(bytes, length, true, false).c_str());
        }
        break;
    }
    }
    SetAppDataType(flag >> 12);
    return 0;
}

void XDataPoint::SetAppDataType(int nibble)
{
    static constexpr int kAnnounced[] = {E_TYPE_BYTE,  E_TYPE_INT16,  E_TYPE_UINT16, E_TYPE_INT32,
                                         E_TYPE_UINT32, E_TYPE_INT32,  E_TYPE_UINT32, E_TYPE_FLOAT,
                                         E_TYPE_FLOAT,  E_TYPE_STRING, E_TYPE_BYTES,  E_TYPE_BOOL};
    if (nibble >= 0 && nibble < static_cast<int>(sizeof(kAnnounced) / sizeof(kAnnounced[0]))) {
        appDataType_ = kAnnounced[nibble];
    }
}

bool XDataPoint::IsAppDataTypeTrue() const
{
    return appDataType_ == type_ || (appDataType_ == E_TYPE_BYTE && type_ == E_TYPE_BOOL);
}

void XDataPoint::GetCoreDataPoint(_tagZarniCore_DataPoint* node) const
{
    if (!node) {
        return;
    }
    int length = 0;
    node->index = index_;
    node->type = type_;
    node->hwType = GetHWDataPointType();
    node->value = GetVoidValue(length);
    node->length = static_cast<unsigned>(length);
}

uint16_t XDataPoint::GetLengthFlag(int core_type, int length)
{
    int nibble = CoreDataPointTypeToNibble(core_type);
    if (nibble < 0 || length < 0 || length > kMaxValueLength) {
        return 0;
    }
    return static_cast<uint16_t>(length | (nibble << 12));
}

int XDataPoint::GetTypeFromLengthFlag(uint16_t flag)
{
    if (flag == 0) {
        XLOG_ERROR("\nCan't get type from length %d", flag);
        return -1;
    }
    return NibbleToCoreDataPointType(flag >> 12);
}
