#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "ZarniCore_DataPoint.h"

class XByteBuf;

// One typed, numbered datapoint of a device and its external forms: the V2
// entry, the JSON object, the text form and the core API node.
//
// Only the value member that matches the type is meaningful. Setting a value
// of a type also sets the type and keeps index and name. A boolean holds 0 or
// 1: any other number read for it counts as true.
//
// Values come from the cloud, from apps and from plug-ins, so every reader
// checks what it is given and, when it refuses, leaves the datapoint as it
// was (value, type and announced type).
class XDataPoint {
public:
    // The V2 length field has 12 bits: a longer text or byte array could not
    // be framed, so it is refused wherever a value comes in.
    static constexpr int kMaxValueLength = 0x0FFF;
    static constexpr int kMaxNameLength = 255;

    XDataPoint();
    // Boolean (is_bool) or byte.
    XDataPoint(int index, uint8_t value, bool is_bool, const std::string& name = "");
    XDataPoint(int index, int16_t value, const std::string& name = "");
    XDataPoint(int index, uint16_t value, const std::string& name = "");
    XDataPoint(int index, int32_t value, const std::string& name = "");
    XDataPoint(int index, uint32_t value, const std::string& name = "");
    XDataPoint(int index, float value, const std::string& name = "");
    // A name given as a literal would otherwise turn into the boolean flag of
    // the byte constructor.
    template <typename T>
    XDataPoint(int index, T value, const char* name) : XDataPoint(index, value, std::string(name ? name : ""))
    {
    }
    // A text or byte array above kMaxValueLength is refused with an error
    // line and the datapoint holds an empty value of its type.
    XDataPoint(int index, const char* text, int length, const std::string& name = "");
    XDataPoint(int index, const unsigned char* bytes, int length, const std::string& name = "");
    // Index, type and value of the node; an unusable node gives a datapoint
    // without a type.
    explicit XDataPoint(const _tagZarniCore_DataPoint* node);
    // Index, type, name and value; the announced type starts unknown.
    XDataPoint(const XDataPoint& other);
    XDataPoint& operator=(const XDataPoint&) = delete;

    // A datapoint of a known type holding a zero value (an empty text or
    // array); null for an unknown type.
    static std::unique_ptr<XDataPoint> Create(int index, int core_type, const std::string& name);

    void Set(int index, uint8_t value, bool is_bool);
    void Set(int index, int16_t value);
    void Set(int index, uint16_t value);
    void Set(int index, int32_t value);
    void Set(int index, uint32_t value);
    void Set(int index, float value);
    // Exactly length bytes; a null text stores an empty text. 0, or
    // ZARNI_ERR_TOO_LARGE / ZARNI_ERR_BAD_ARGUMENT with nothing changed.
    int Set(int index, const char* text, int length);
    // A null source or a length below 1 empties the array.
    int Set(int index, const unsigned char* bytes, int length);
    // Dispatches on the core type and reads the raw value (host byte order,
    // at least the type's width). Nothing changes for an unknown type, a null
    // value or a value shorter than the type.
    int Set(int index, int core_type, const void* raw, unsigned length);
    int Set(const _tagZarniCore_DataPoint* node);

    void SetName(const std::string& name) { name_ = name; }

    int GetIndex() const { return index_; }
    eZarniCore_DataPointType GetType() const { return type_; }
    const std::string& GetName() const { return name_; }
    int GetAppDataType() const { return appDataType_; }
    bool GetBoolValue() const { return byteValue_ == 1; }
    uint8_t GetByteValue() const { return byteValue_; }
    int16_t GetINT16Value() const { return int16Value_; }
    uint16_t GetUINT16Value() const { return uint16Value_; }
    int32_t GetINT32Value() const { return int32Value_; }
    uint32_t GetUINT32Value() const { return uint32Value_; }
    float GetFloatValue() const { return floatValue_; }
    const std::string& GetStrValue() const { return stringValue_; }
    const std::vector<unsigned char>& GetBytesValue() const { return bytesValue_; }

    // 1, 2 or 4 for the fixed-size types, the byte count of a text or array,
    // 0 for an unknown type.
    int GetValueLen() const;
    // The raw value member and its length; null and 0 for an unknown type or
    // an empty array. Valid while the datapoint lives and is not changed.
    const void* GetVoidValue(int& length) const;

    // A raw value of the current type; index and name are kept.
    int SetValue(const void* raw, unsigned length);
    // 0, or ZARNI_ERR_TYPE_MISMATCH with nothing changed.
    int SetValue(const XDataPoint* other);
    // The text form: "true"/"false" (any case) or a decimal integer for a
    // boolean, decimal integers within the type's range, a finite decimal
    // float, the text itself, Base64 for a byte array. 0, or
    // ZARNI_ERR_MALFORMED / ZARNI_ERR_TOO_LARGE / ZARNI_ERR_BAD_ARGUMENT with
    // nothing changed.
    int SetValue(const char* text);
    // Leaves out untouched for an unknown type.
    void GetValueString(std::string& out) const;

    // "index", "type" (JSON code) and "value" into an object.
    void WriteToJson(Json::Value& object) const;
    // A missing or null "value" leaves the value as it is. A value of the
    // wrong JSON type or outside the datapoint's range is refused:
    // ZARNI_ERR_MALFORMED (or ZARNI_ERR_TOO_LARGE) with nothing changed.
    int ReadValueFromJson(const Json::Value& object);

    // Index byte, length flag and value; 0 for an unknown type.
    int GetDataPointLengthV2() const;
    // Appends the V2 entry: its length, 0 for an unknown type (nothing
    // written), -1 when the buffer cannot grow.
    int WriteDPValueV2(XByteBuf& out) const;
    // Reads the value of an entry whose flag was read. The value takes
    // exactly the flag's length, which for a fixed-size type must be the
    // width of this datapoint's own type; the announced type is recorded.
    // 0, or ZARNI_ERR_MALFORMED with the datapoint and the cursor unchanged.
    int ReadValueV2(uint16_t flag, XByteBuf& in);

    // Records the type announced by a received entry's nibble; 12 or more
    // leaves it as it was.
    void SetAppDataType(int nibble);
    bool IsAppDataTypeTrue() const;
    int GetHWDataPointType() const { return CoreDataPointTypeToHWType(type_); }
    static int GetHWDataPointType(int core_type) { return CoreDataPointTypeToHWType(core_type); }

    // Index, types and the borrowed value; next is left alone.
    void GetCoreDataPoint(_tagZarniCore_DataPoint* node) const;

    static uint16_t GetLengthFlag(int core_type, int length);
    static int GetLengthFromFlag(uint16_t flag) { return flag & 0x0FFF; }
    static int GetTypeFromLengthFlag(uint16_t flag);

private:
    void InitValue();
    void Retype(eZarniCore_DataPointType type);
    void ClearValues();
    int SetString(const char* text, size_t length);
    int CloneBytes(const unsigned char* bytes, size_t length);
    int SetIntegerValue(long long value);
    int ReadIntegerText(const char* text, long long& value) const;
    int ReadFloatText(const char* text, float& value) const;
    int ReadJsonValue(const Json::Value& value);

    int index_ = 0;
    eZarniCore_DataPointType type_ = E_TYPE_NONE;
    std::string name_;
    int appDataType_ = -1;
    uint8_t byteValue_ = 0;
    float floatValue_ = 0;
    int16_t int16Value_ = 0;
    int32_t int32Value_ = 0;
    uint16_t uint16Value_ = 0;
    uint32_t uint32Value_ = 0;
    std::string stringValue_;
    std::vector<unsigned char> bytesValue_;
};
