/*
 * Holds one typed datapoint value for exchange with the core API's _tagZarniCore_DataPoint
 * records. Each scalar type has its own member, while texts and byte arrays have their own
 * containers. type_ says which member is live, and Retype empties the others whenever the type
 * changes. Values arrive through the typed Set overloads, the raw core overload or a core node;
 * the raw overload checks type, width and size limit and copies unaligned memory. GetVoidValue and
 * GetCoreDataPoint hand values back as a pointer into this object plus a length.
 */
#include "XDataPoint.h"

#include <cstring>

#include "XLog.h"

namespace {

// Raw values of the core API may sit at any alignment.
template <typename T> T Load(const void* raw)
{
    T value;
    memcpy(&value, raw, sizeof(value));
    return value;
}

} // namespace

// Name empty, appDataType_ -1 and every value zeroed; index_ and type_ are not set here.
XDataPoint::XDataPoint() { InitValue(); }

// name_ is set first: Set's Retype clears values only, so the name survives.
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
    // index_ and type_ are set before Set, so even a refused text (negative length or over
    // kMaxValueLength) leaves a string point at this index.
    index_ = index;
    type_ = E_TYPE_STRING;
    Set(index, text, length);
}

XDataPoint::XDataPoint(int index, const unsigned char* bytes, int length, const std::string& name) : name_(name)
{
    // As for text, a refused array still leaves a bytes point at this index.
    index_ = index;
    type_ = E_TYPE_BYTES;
    Set(index, bytes, length);
}

XDataPoint::XDataPoint(const _tagZarniCore_DataPoint* node)
{
    // A null node leaves a default point; a node that Set refuses still leaves its index here.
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
    // An unknown type gives null; a known one gets zeroed values of that type.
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
    // clear keeps a vector's storage; shrink_to_fit asks to give it back.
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
    // A bool is kept as 0 or 1: 7 set as bool reads back 1, while 7 set as a byte reads back 7.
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
    // A negative length is refused, and a null text sets an empty string whatever the length. The
    // index changes only on success.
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
    // A null array or a length of zero or less gives an empty array rather than an error.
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
        // Checked while still unsigned: 3,000,000,000 would turn negative as an int, but it is
        // refused here first.
        if (length > static_cast<unsigned>(kMaxValueLength)) {
            XLOG_ERROR("XDataPoint::Set index:%d value of %u bytes refused", index, length);
            return ZARNI_ERR_TOO_LARGE;
        }
        int count = static_cast<int>(length);
        return core_type == E_TYPE_STRING ? Set(index, static_cast<const char*>(raw), count)
                                          : Set(index, static_cast<const unsigned char*>(raw), count);
    }
    // A scalar needs raw and at least its type's width in bytes; a longer buffer is accepted and
    // only its leading bytes are read.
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
        // Any other known type is read as a float.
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
    // The copy is made before Retype or the swap touches stringValue_; the old text leaves with
    // copy on return.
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
    // Handed its own array back, the point keeps its value and makes no copy.
    if (type_ == E_TYPE_BYTES && length > 0 && bytes == bytesValue_.data()) {
        return 0;
    }
    // Copied before Retype, so a failed allocation leaves the old value and type in place.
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
        // Scalars report their type's fixed width, whatever value they hold.
        return CoreDataPointTypeWidth(type_);
    }
}

const void* XDataPoint::GetVoidValue(int& length) const
{
    // The pointer is into this object and lasts until its value changes or the object is
    // destroyed. An empty text still gives a pointer; an empty array gives null.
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

// Reparses raw as the point's current type, at its current index.
int XDataPoint::SetValue(const void* raw, unsigned length) { return Set(index_, type_, raw, length); }

int XDataPoint::SetValue(const XDataPoint* other)
{
    // Only the value moves: index, name and type stay, and a null source or a differing type is
    // refused.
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

void XDataPoint::GetCoreDataPoint(_tagZarniCore_DataPoint* node) const
{
    if (!node) {
        return;
    }
    int length = 0;
    node->index = index_;
    node->type = type_;
    node->hwType = GetHWDataPointType();
    // The node borrows this point's storage, so it must not outlive the point or a change of its
    // value.
    node->value = GetVoidValue(length);
    node->length = static_cast<unsigned>(length);
}
