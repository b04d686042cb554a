/*
 * Helpers shared by the datapoint tests: read buffers over byte vectors, the bytes a point writes,
 * value comparison, and sets turned into JSON text so states can be compared as strings.
 */
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "XByteBuf.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"

using Bytes = std::vector<unsigned char>;

inline Bytes Content(const XByteBuf& buf) { return Bytes(buf.BufferPtr(), buf.BufferPtr() + buf.BufferLen()); }

// A buffer positioned for parsing exactly these bytes.
inline XByteBuf Reader(const Bytes& bytes)
{
    XByteBuf buf(static_cast<int>(bytes.size()), bytes.data(), nullptr);
    buf.Rewind();
    return buf;
}

inline Bytes EntryOf(const XDataPoint& point)
{
    XByteBuf out;
    point.WriteDPValueV2(out);
    return Content(out);
}

// Same type and the same value bytes.
inline bool SameValue(const XDataPoint& a, const XDataPoint& b)
{
    int length_a = 0;
    int length_b = 0;
    const void* value_a = a.GetVoidValue(length_a);
    const void* value_b = b.GetVoidValue(length_b);
    // A zero length skips memcmp, so empty strings or bytes are equal whatever pointers
    // GetVoidValue gives.
    return a.GetType() == b.GetType() && length_a == length_b &&
           (length_a == 0 || memcmp(value_a, value_b, static_cast<size_t>(length_a)) == 0);
}

inline std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The whole state of a set, names included, to tell that nothing changed.
inline std::string Snapshot(const XDeviceDataPoint& set)
{
    std::string text;
    for (int i = 0; i < set.GetDataPointCount(); ++i) {
        const XDataPoint* point = set.GetDataPointInVector(i);
        Json::Value object;
        point->WriteToJson(object);
        // WriteToJson leaves out the name, so it is prefixed to catch a changed name too.
        text += point->GetName() + "=" + Compact(object) + ";";
    }
    return text;
}

inline Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The parse result and errors are not checked; callers rely on the text being valid JSON.
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}
