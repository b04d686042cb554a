// Feeds untrusted bytes to every decoder of the datapoint model: one value,
// V2 entries, the template-driven entry, the block, JSON and the text form.
// A refused input must leave everything as it was; an accepted one must
// survive being written and read again.
// fuzz-sources: XByteBuf.cpp ZarniByteOrder.cpp ZarniBase64.cpp ZarniCore_Utils.cpp ZarniMD5.cpp ZarniAES.cpp
// fuzz-sources: ZarniRandom.cpp ZarniNetwork.cpp ZarniMemCache.cpp MemPool.cpp XLock.cpp XLog.cpp XLogFile.cpp ZarniResult.cpp
// fuzz-sources: gateway/cloud/ZarniCore_DataPoint.cpp gateway/cloud/XDataPoint.cpp
// fuzz-sources: gateway/cloud/XDeviceDataPoint.cpp gateway/cloud/XDataPointBlock.cpp
// fuzz-sources: gateway/cloud/XDataPointJsonText.cpp gateway/cloud/XDataPointWire.cpp
// fuzz-libs: -lcrypto -I/usr/include/jsoncpp -ljsoncpp

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "XByteBuf.h"
#include "XDataPoint.h"
#include "XDataPointBlock.h"
#include "XDeviceDataPoint.h"

namespace {

// The nine value types a fuzz input can pick. A byte chooses one as byte % kTypeCount, so 14 gives
// 14 % 9 = 5, E_TYPE_STRING. Template() places kTypes[i] at index i.
constexpr int kTypes[] = {E_TYPE_BOOL,  E_TYPE_BYTE,   E_TYPE_INT16,  E_TYPE_INT32, E_TYPE_FLOAT,
                          E_TYPE_STRING, E_TYPE_UINT16, E_TYPE_UINT32, E_TYPE_BYTES};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// Wraps the bytes in a buffer with a null cache and rewinds it, so every read starts at offset 0
// and BufferOffset() counts exactly what was consumed.
XByteBuf Reader(const uint8_t* data, size_t size)
{
    XByteBuf buf(static_cast<int>(size), data, nullptr);
    buf.Rewind();
    return buf;
}

// Everything a datapoint holds, to tell that nothing changed.
std::string Snapshot(const XDataPoint& point)
{
    // Only a positive length appends value bytes, so an empty value adds nothing. The "/"
    // separators and the closing "|" keep the fields of neighbouring points apart when the set
    // form concatenates them.
    int length = 0;
    const void* value = point.GetVoidValue(length);
    std::string text = std::to_string(point.GetIndex()) + "/" + std::to_string(point.GetType()) + "/" +
                       std::to_string(point.GetAppDataType()) + "/" + point.GetName() + "/";
    if (length > 0) {
        text.append(static_cast<const char*>(value), static_cast<size_t>(length));
    }
    return text + "|";
}

// Concatenates in vector order, so a reordered set also counts as changed.
std::string Snapshot(const XDeviceDataPoint& set)
{
    std::string text;
    for (int i = 0; i < set.GetDataPointCount(); ++i) {
        text += Snapshot(*set.GetDataPointInVector(i));
    }
    return text;
}

// Compares index, type and value bytes only; names and app data type are ignored.
bool SameValue(const XDataPoint& a, const XDataPoint& b)
{
    int length_a = 0;
    int length_b = 0;
    const void* value_a = a.GetVoidValue(length_a);
    const void* value_b = b.GetVoidValue(length_b);
    return a.GetIndex() == b.GetIndex() && a.GetType() == b.GetType() && length_a == length_b &&
           (length_a == 0 || memcmp(value_a, value_b, static_cast<size_t>(length_a)) == 0);
}

// Order-sensitive: the i-th point of one set is matched against the i-th of the other.
bool SameValues(const XDeviceDataPoint& a, const XDeviceDataPoint& b)
{
    if (a.GetDataPointCount() != b.GetDataPointCount()) {
        return false;
    }
    for (int i = 0; i < a.GetDataPointCount(); ++i) {
        if (!SameValue(*a.GetDataPointInVector(i), *b.GetDataPointInVector(i))) {
            return false;
        }
    }
    return true;
}

// A device that knows one datapoint of each type, at indexes 0 to 8.
const XDeviceDataPoint& Template()
{
    // Built once, on first call. FuzzSet and FuzzBlock use it only as the model, while
    // FuzzTemplateEntries and FuzzJson parse into copies of it.
    static const XDeviceDataPoint device = [] {
        XDeviceDataPoint set;
        for (int i = 0; i < kTypeCount; ++i) {
            set.AddDataPoint(XDataPoint::Create(i, kTypes[i], "dp" + std::to_string(i)));
        }
        return set;
    }();
    return device;
}

// Entries that were read are written and read again to the same values.
void CheckEntriesTravel(const XDeviceDataPoint& parsed, const XDeviceDataPoint& model)
{
    // An output refused as too large is skipped. Otherwise the returned length must equal the
    // bytes written, and reading them back with unknown entries allowed must give the same values
    // in the same order.
    XByteBuf out;
    int length = parsed.DeviceDataPointV2(out);
    if (length == ZARNI_ERR_TOO_LARGE) {
        return;
    }
    Check(length == out.BufferLen());
    XByteBuf in = Reader(out.BufferPtr(), static_cast<size_t>(out.BufferLen()));
    XDeviceDataPoint again;
    Check(model.ParseDataPointSetV2(in, again, true) == 0);
    Check(SameValues(parsed, again));
}

void FuzzValue(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return;
    }
    // The first two bytes form the flag, big-endian: 0x01, 0x02 gives 0x0102. The third byte picks
    // the type, and the rest is the value bytes.
    uint16_t flag = static_cast<uint16_t>(data[0] << 8 | data[1]);
    auto point = XDataPoint::Create(3, kTypes[data[2] % kTypeCount], "v");
    std::string before = Snapshot(*point);
    XByteBuf in = Reader(data + 3, size - 3);
    int result = point->ReadValueV2(flag, in);
    // A refused read must leave both the point and the reader's offset untouched.
    if (result != 0) {
        Check(Snapshot(*point) == before && in.BufferOffset() == 0);
        return;
    }
    // An accepted read consumes exactly the length the flag announces, and writing the value back
    // yields three bytes more than were read.
    Check(in.BufferOffset() == XDataPoint::GetLengthFromFlag(flag));
    XByteBuf out;
    Check(point->WriteDPValueV2(out) == in.BufferOffset() + 3);
}

void FuzzSet(const uint8_t* data, size_t size, bool add_unknown)
{
    const XDeviceDataPoint& model = Template();
    std::string before = Snapshot(model);
    XByteBuf in = Reader(data, size);
    XDeviceDataPoint parsed;
    int result = model.ParseDataPointSetV2(in, parsed, add_unknown);
    // The model must come through parsing unchanged. On failure no entries may be kept; on success
    // the whole input must have been consumed.
    Check(Snapshot(model) == before);
    if (result != 0) {
        Check(parsed.GetDataPointCount() == 0);
        return;
    }
    Check(in.Remaining() == 0);
    CheckEntriesTravel(parsed, model);
}

void FuzzTemplateEntries(const uint8_t* data, size_t size)
{
    XDeviceDataPoint device(Template());
    XByteBuf in = Reader(data, size);
    // Reads entries until the input runs out or one is refused. A refused entry must leave the
    // device as it was, and the loop stops at the first refusal.
    while (in.Remaining() > 0) {
        std::string before = Snapshot(device);
        if (!device.ParseDataPointFromBuffer(in)) {
            Check(Snapshot(device) == before);
            break;
        }
    }
    // However many entries the input holds, the set never grows beyond kMaxDataPoints.
    Check(device.GetDataPointCount() <= XDeviceDataPoint::kMaxDataPoints);
}

void FuzzBlock(const uint8_t* data, size_t size, bool add_unknown)
{
    XByteBuf in = Reader(data, size);
    XDataPointBlock block;
    // A failed read must leave the flag at zero and no datapoints.
    if (block.Read(in, Template(), add_unknown) != 0) {
        Check(block.GetFlag() == 0 && block.GetDataPoints().GetDataPointCount() == 0);
        return;
    }
    // The writer takes only the flag, indexes and time, so a block with a name, or with a time of
    // zero, is not rewritten and compared.
    if (block.HasName() || (block.HasTime() && block.GetTime() == 0)) {
        return;
    }
    const XDeviceDataPoint& points = block.GetDataPoints();
    std::vector<int> indexes;
    for (int i = 0; i < points.GetDataPointCount(); ++i) {
        indexes.push_back(points.GetDataPointInVector(i)->GetIndex());
    }
    XByteBuf out;
    // Indexes are passed in parsed order, so the rewritten block lists the same points in the same
    // order.
    int length = points.DeviceDataPointV2WithFlagTime(block.GetFlag(), indexes, out, block.GetTime());
    if (length == ZARNI_ERR_TOO_LARGE) {
        return;
    }
    Check(length == out.BufferLen());
    XByteBuf again_in = Reader(out.BufferPtr(), static_cast<size_t>(out.BufferLen()));
    XDataPointBlock again;
    // Read back with unknown entries allowed, the block must keep its flag, time and values.
    Check(again.Read(again_in, Template(), true) == 0);
    Check(again.GetFlag() == block.GetFlag() && again.GetTime() == block.GetTime());
    Check(SameValues(points, again.GetDataPoints()));
}

void FuzzJson(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Nesting beyond the reader's limit throws rather than returning false, so both paths mean the
    // input is refused.
    try {
        if (!reader->parse(text, text + size, &value, &errors)) {
            return;
        }
    } catch (const std::exception&) {
        // Nesting beyond the reader's limit is its own refusal.
        return;
    }

    XDeviceDataPoint device(Template());
    std::string before = Snapshot(device);
    // A refusal must leave the template copy unchanged. An accepted set is written to a JSON
    // array, then read into an empty set, and must give the same values.
    if (device.ReadFromJson(value) != 0) {
        Check(Snapshot(device) == before);
    } else {
        Json::Value written(Json::arrayValue);
        device.WriteToJson(written);
        XDeviceDataPoint again;
        Check(again.ReadFromJson(written) == 0);
        Check(SameValues(device, again));
    }

    // Adds each element of an array (at most the first 300), or the single value, to a fresh
    // template copy. Each refused addition must leave the set as it was.
    XDeviceDataPoint merged(Template());
    if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size() && i < 300; ++i) {
            std::string unchanged = Snapshot(merged);
            if (!merged.AddDataPointFromJson(value[i])) {
                Check(Snapshot(merged) == unchanged);
            }
        }
    } else {
        std::string unchanged = Snapshot(merged);
        if (!merged.AddDataPointFromJson(value)) {
            Check(Snapshot(merged) == unchanged);
        }
    }
}

void FuzzText(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return;
    }
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto point = XDataPoint::Create(2, kTypes[data[0] % kTypeCount], "t");
    std::string before = Snapshot(*point);
    // The first byte picks the type, so 0x05 gives a string. A refused text must leave the point
    // unchanged. An accepted one is written as text, read by a new point of the same type and
    // written again; the two written texts must match, though the input text itself may be
    // normalised.
    if (point->SetValue(text.c_str()) != 0) {
        Check(Snapshot(*point) == before);
        return;
    }
    std::string written;
    point->GetValueString(written);
    auto again = XDataPoint::Create(2, point->GetType(), "t");
    Check(again->SetValue(written.c_str()) == 0);
    std::string rewritten;
    again->GetValueString(rewritten);
    Check(rewritten == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t* rest = data + 1;
    size_t rest_size = size - 1;
    // Selectors 6 and 7 both reach FuzzText. For blocks, the top bit of the same byte allows
    // unknown entries: 0x84 allows them, 0x04 does not.
    switch (data[0] % 8) {
    case 0:
        FuzzValue(rest, rest_size);
        break;
    case 1:
        FuzzSet(rest, rest_size, false);
        break;
    case 2:
        FuzzSet(rest, rest_size, true);
        break;
    case 3:
        FuzzTemplateEntries(rest, rest_size);
        break;
    case 4:
        FuzzBlock(rest, rest_size, data[0] & 0x80);
        break;
    case 5:
        FuzzJson(rest, rest_size);
        break;
    default:
        FuzzText(rest, rest_size);
        break;
    }
    return 0;
}
