/*
 * Keeps an ordered set of owned datapoints, capped at kMaxDataPoints, and moves it between the V2
 * wire form, JSON arrays and core node lists. Lookups scan the vector and return the first
 * datapoint with the given index or name. Writers reserve the whole length in the buffer before
 * appending anything. Readers parse V2 entries or JSON elements into a scratch set and swap it in
 * only on success, using a template set to type each known index. ParseSet empties its target
 * first, so a refused payload leaves that target empty.
 */
#include "XDeviceDataPoint.h"

#include <set>

#include <json/writer.h>

#include "XByteBuf.h"
#include "XLog.h"

namespace {

// Keeps the compact JSON dump, which serialises the whole array, behind the debug level.
bool DebugEnabled()
{
    XLog* log = g_log_instance_;
    return log && log->IsEnabled(XLOG_LEVEL_DEBUG);
}

// Empty indentation writes the JSON on a single line for log messages.
std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

XDeviceDataPoint::XDeviceDataPoint(const XDeviceDataPoint& other)
{
    points_.reserve(other.points_.size());
    for (const auto& point : other.points_) {
        // Each datapoint goes through XDataPoint's copy constructor, which carries index, type,
        // name and value but starts the announced type as unknown.
        points_.push_back(std::make_unique<XDataPoint>(*point));
    }
}

XDeviceDataPoint& XDeviceDataPoint::operator=(const XDeviceDataPoint& other)
{
    if (this != &other) {
        // The copy is built before the swap, so a failure while copying leaves this set untouched;
        // the old datapoints are freed together with copy.
        XDeviceDataPoint copy(other);
        points_.swap(copy.points_);
    }
    return *this;
}

int XDeviceDataPoint::AddDataPoint(std::unique_ptr<XDataPoint> point)
{
    if (!point) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // A datapoint whose index is already present is still appended; lookups by index then find the
    // earlier one.
    if (GetDataPointCount() >= kMaxDataPoints) {
        XLOG_ERROR("XDeviceDataPoint::AddDataPoint set is full (%d datapoints), index %d refused", kMaxDataPoints,
                   point->GetIndex());
        return ZARNI_ERR_TOO_LARGE;
    }
    points_.push_back(std::move(point));
    return 0;
}

XDataPoint* XDeviceDataPoint::GetDataPointByDPIndex(int index)
{
    for (const auto& point : points_) {
        if (point->GetIndex() == index) {
            return point.get();
        }
    }
    return nullptr;
}

const XDataPoint* XDeviceDataPoint::GetDataPointByDPIndex(int index) const
{
    // Reuses the non-const scan and returns its result as const.
    return const_cast<XDeviceDataPoint*>(this)->GetDataPointByDPIndex(index);
}

XDataPoint* XDeviceDataPoint::GetDataPointByDPName(const std::string& name)
{
    for (const auto& point : points_) {
        // Returns the first datapoint with an equal name; an empty name matches the first unnamed
        // datapoint.
        if (point->GetName() == name) {
            return point.get();
        }
    }
    return nullptr;
}

XDataPoint* XDeviceDataPoint::GetDataPointInVector(int position)
{
    if (position < 0 || position >= GetDataPointCount()) {
        XLOG_ERROR("XDeviceDataPoint::GetDataPointInVector over index");
        return nullptr;
    }
    return points_[static_cast<size_t>(position)].get();
}

const XDataPoint* XDeviceDataPoint::GetDataPointInVector(int position) const
{
    return const_cast<XDeviceDataPoint*>(this)->GetDataPointInVector(position);
}

int XDeviceDataPoint::GetDatePointLengthV2(int index) const
{
    // A negative or absent index and an unknown type all count as 0 bytes.
    const XDataPoint* point = index < 0 ? nullptr : GetDataPointByDPIndex(index);
    return point ? point->GetDataPointLengthV2() : 0;
}

int XDeviceDataPoint::GetTotalDataPointLengthV2() const
{
    int total = 0;
    for (const auto& point : points_) {
        // Datapoints of unknown type add 0 and write nothing, so the total equals the bytes
        // DeviceDataPointV2 appends.
        total += point->GetDataPointLengthV2();
    }
    return total;
}

int XDeviceDataPoint::WriteDPValueV2(XByteBuf& out, const XDataPoint* point)
{
    return point ? point->WriteDPValueV2(out) : 0;
}

int XDeviceDataPoint::DeviceDataPointV2(XByteBuf& out) const
{
    int length = GetTotalDataPointLengthV2();
    if (length > kMaxBlockLength) {
        XLOG_ERROR("XDeviceDataPoint::DeviceDataPointV2 %d bytes of datapoints refused", length);
        return ZARNI_ERR_TOO_LARGE;
    }
    // Room for all entries is reserved first; the results of the single writes are not consulted
    // afterwards.
    if (out.AutoAdjustBufferSize(length) < 0) {
        return -1;
    }
    for (const auto& point : points_) {
        point->WriteDPValueV2(out);
    }
    return length;
}

int XDeviceDataPoint::DeviceDataPointV2(int index, XByteBuf& out) const
{
    const XDataPoint* point = GetDataPointByDPIndex(index);
    // An absent index gives ZARNI_ERR_NO_SUCH_DATAPOINT, unlike the 0 the static writer returns
    // for a null datapoint.
    return point ? point->WriteDPValueV2(out) : ZARNI_ERR_NO_SUCH_DATAPOINT;
}

int XDeviceDataPoint::TotalLengthOf(const std::vector<int>& indexes) const
{
    // The sum runs in long long and stops once past kMaxBlockLength, so a long index list cannot
    // overflow int; the caller only needs to see that it is over the limit. Missing indexes add 0,
    // and a repeated index counts each time.
    long long total = 0;
    for (int index : indexes) {
        total += GetDatePointLengthV2(index);
        if (total > kMaxBlockLength) {
            break;
        }
    }
    return static_cast<int>(total);
}

int XDeviceDataPoint::DeviceDataPointV2WithFlagTime(uint8_t flag, const std::vector<int>& indexes, XByteBuf& out,
                                                   uint64_t time_ms) const
{
    // The time bit is cleared when time_ms is 0, so a reader does not expect 8 time bytes that are
    // never written.
    bool with_time = (flag & E_DP_FLAG_TIME) && time_ms != 0;
    if (!with_time) {
        flag = static_cast<uint8_t>(flag & ~E_DP_FLAG_TIME);
    }
    // The flag byte, the optional 8-byte time and the entries: with a time and one INT32 entry, 1
    // + 8 + 7 = 16.
    int length = 1 + (with_time ? 8 : 0) + TotalLengthOf(indexes);
    if (length > kMaxBlockLength) {
        XLOG_ERROR("XDeviceDataPoint::DeviceDataPointV2WithFlagTime block of more than %d bytes refused",
                   kMaxBlockLength);
        return ZARNI_ERR_TOO_LARGE;
    }
    // All the room at once: the block is appended whole or not at all.
    if (out.AutoAdjustBufferSize(length) < 0) {
        return -1;
    }
    out.WriteByte(flag);
    if (with_time) {
        // High word first, the order in which XDataPointBlock::ReadHeader rebuilds the time.
        out.WriteUInt32(static_cast<uint32_t>(time_ms >> 32));
        out.WriteUInt32(static_cast<uint32_t>(time_ms));
    }
    for (int index : indexes) {
        const XDataPoint* point = GetDataPointByDPIndex(index);
        // A missing index was counted as 0 bytes and is skipped here, so the returned length still
        // matches what was written.
        if (!point) {
            XLOG_WARN("DeviceDataPointV2WithFlagTime require index %d not found", index);
            continue;
        }
        point->WriteDPValueV2(out);
    }
    return length;
}

XDataPoint* XDeviceDataPoint::ReadDPValueV2(XByteBuf& in, int index)
{
    XDataPoint* point = GetDataPointByDPIndex(index);
    if (!point) {
        XLOG_DEBUG("ReadDPValueV2 index:%d dp is null!", index);
        return nullptr;
    }
    // The caller has already consumed the index byte, so only the flag is read here; when the
    // value is refused, the flag's two bytes stay consumed.
    uint16_t flag = in.ReadUInt16();
    if (in.HasError()) {
        return nullptr;
    }
    return point->ReadValueV2(flag, in) == 0 ? point : nullptr;
}

int XDeviceDataPoint::ReadDataPointValueV2(XDataPoint* point, uint16_t flag, XByteBuf& in)
{
    return point ? point->ReadValueV2(flag, in) : ZARNI_ERR_BAD_ARGUMENT;
}

XDataPoint* XDeviceDataPoint::ReadEntry(XByteBuf& in, const XDeviceDataPoint& model, UnknownIndex unknown,
                                        std::vector<int>& skipped, int& result)
{
    // An entry is one index byte and a two-byte length flag, followed by the value.
    int index = in.ReadByte();
    uint16_t flag = in.ReadUInt16();
    if (in.HasError()) {
        XLOG_ERROR("XDeviceDataPoint entry header runs past the end of the payload");
        result = ZARNI_ERR_MALFORMED;
        return nullptr;
    }
    XDataPoint* target = GetDataPointByDPIndex(index);
    // An index already in this set, such as the same index twice in one payload, has its value
    // overwritten by the later entry.
    if (target) {
        result = target->ReadValueV2(flag, in);
        return result == 0 ? target : nullptr;
    }
    std::unique_ptr<XDataPoint> fresh;
    const XDataPoint* known = model.GetDataPointByDPIndex(index);
    if (known) {
        // The template copy supplies type and name; the entry then replaces its value.
        fresh = std::make_unique<XDataPoint>(*known);
    } else if (unknown == kSkipUnknown) {
        // Skipping consumes the value and reports success with a null result, so the caller's loop
        // goes on.
        result = SkipValue(in, index, flag);
        if (result == 0) {
            skipped.push_back(index);
        }
        return nullptr;
    } else if (unknown == kRefuseUnknown) {
        XLOG_DEBUG("ReadDPValueV2 index:%d dp is null!", index);
        result = ZARNI_ERR_NO_SUCH_DATAPOINT;
        return nullptr;
    } else {
        // Without a template, the flag's nibble decides the type; a zero flag or an unmapped
        // nibble gives no datapoint, and the entry is refused.
        fresh = XDataPoint::Create(index, XDataPoint::GetTypeFromLengthFlag(flag), "");
        if (!fresh) {
            XLOG_ERROR("Can not add datapoint from buffer with unknown type.");
            result = ZARNI_ERR_MALFORMED;
            return nullptr;
        }
    }
    result = fresh->ReadValueV2(flag, in);
    XDataPoint* added = fresh.get();
    if (result == 0) {
        // The value is read before the datapoint is added, so a refused entry never enters the
        // set; adding can still fail with ZARNI_ERR_TOO_LARGE when the set is full.
        result = AddDataPoint(std::move(fresh));
    }
    return result == 0 ? added : nullptr;
}

int XDeviceDataPoint::SkipValue(XByteBuf& in, int index, uint16_t flag)
{
    const int length = XDataPoint::GetLengthFromFlag(flag);
    // The length is checked against what remains, so the skip cannot run past the payload.
    if (length > in.Remaining()) {
        XLOG_ERROR("XDeviceDataPoint entry of index %d runs past the end of the payload", index);
        return ZARNI_ERR_MALFORMED;
    }
    in.ReadBytes(length);
    XLOG_WARN("XDeviceDataPoint skips the entry of index %d, which the template lacks", index);
    return 0;
}

XDataPoint* XDeviceDataPoint::ParseDataPointFromBuffer(XByteBuf& in)
{
    int result = 0;
    std::vector<int> none;
    // This set is both target and template. Once the target lookup fails for an index, the
    // template lookup fails too, so the datapoint is built from the flag's type. The error code is
    // dropped, and null stands for any failure.
    return ReadEntry(in, *this, kAddUnknown, none, result);
}

int XDeviceDataPoint::ParseDataPointSetV2(XByteBuf& in, XDeviceDataPoint& parsed, bool add_unknown) const
{
    std::vector<int> ignored;
    // add_unknown chooses between creating datapoints for indexes the template lacks and refusing
    // the payload; no skipped indexes are kept.
    return ParseSet(in, parsed, add_unknown ? kAddUnknown : kRefuseUnknown, ignored);
}

int XDeviceDataPoint::ParseKnownDataPointsV2(XByteBuf& in, XDeviceDataPoint& parsed, std::vector<int>& unknown) const
{
    // Indexes the template lacks are skipped, and returned in unknown in the order they were met.
    return ParseSet(in, parsed, kSkipUnknown, unknown);
}

int XDeviceDataPoint::ParseSet(XByteBuf& in, XDeviceDataPoint& parsed, UnknownIndex unknown,
                               std::vector<int>& skipped) const
{
    // parsed is emptied below, which would erase the template if both were the same set.
    if (&parsed == this) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // Emptied before parsing, so on failure parsed stays empty rather than keeping its old
    // datapoints.
    parsed.ClearDataPoint();
    XDeviceDataPoint result;
    std::vector<int> lacking;
    int code = in.HasError() ? ZARNI_ERR_MALFORMED : 0;
    // Entries are read until the payload is used up; the first error stops the loop and discards
    // everything read so far.
    while (code == 0 && in.Remaining() > 0) {
        result.ReadEntry(in, *this, unknown, lacking, code);
    }
    if (code != 0) {
        return code;
    }
    parsed.points_.swap(result.points_);
    // skipped is replaced, not appended to, and only on success.
    skipped.swap(lacking);
    return 0;
}

void XDeviceDataPoint::WriteToJson(Json::Value& array) const
{
    // Appends to array without clearing it, one object per datapoint in set order.
    for (const auto& point : points_) {
        Json::Value object(Json::objectValue);
        point->WriteToJson(object);
        array.append(object);
    }
}

XDataPoint* XDeviceDataPoint::AddDataPointFromJson(const Json::Value& object)
{
    if (!object.isObject() || object["index"].isNull() || object["type"].isNull()) {
        XLOG_ERROR("XDeviceDataPoint::%s json data have no \"index\" and \"type\"", "AddDataPointFromJson");
        return nullptr;
    }
    const Json::Value& index = object["index"];
    const Json::Value& type = object["type"];
    const Json::Value& name = object["name"];
    bool name_ok = name.isNull() || (name.isString() && name.asString().size() <= static_cast<size_t>(XDataPoint::kMaxNameLength));
    // The index must fit the single index byte of a V2 entry (0 to 255), and the name must fit
    // within kMaxNameLength bytes.
    if (!index.isInt() || !type.isInt() || index.asInt() < 0 || index.asInt() > 255 || !name_ok) {
        XLOG_ERROR("XDeviceDataPoint::%s json data have a bad \"index\", \"type\" or \"name\"",
                   "AddDataPointFromJson");
        return nullptr;
    }
    XDataPoint* existing = GetDataPointByDPIndex(index.asInt());
    if (existing) {
        // For an index already present, only the value is read; the element's type and name are
        // ignored.
        return existing->ReadValueFromJson(object) == 0 ? existing : nullptr;
    }
    auto point = XDataPoint::Create(index.asInt(), JsonDPTypeToCoreDataPointType(type.asInt()),
                                    name.isString() ? name.asString() : "");
    if (!point) {
        XLOG_ERROR("Can not add datapoint from buffer with unknown type.");
        return nullptr;
    }
    XDataPoint* added = point.get();
    // The value is read before the datapoint is added, so a refused value or a full set leaves
    // this set unchanged.
    if (point->ReadValueFromJson(object) != 0 || AddDataPoint(std::move(point)) != 0) {
        return nullptr;
    }
    return added;
}

int XDeviceDataPoint::ReadFromJson(const Json::Value& array) { return ReadJsonArray(array, false); }

int XDeviceDataPoint::ReadTemplateFromJson(const Json::Value& array) { return ReadJsonArray(array, true); }

int XDeviceDataPoint::ReadJsonArray(const Json::Value& array, bool skip_unreadable)
{
    if (!array.isArray()) {
        XLOG_ERROR("XDeviceDataPoint::ReadFromJson datapoints are no JSON array");
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // Counting the elements first refuses an oversized array before any element is parsed.
    if (array.size() > static_cast<Json::ArrayIndex>(kMaxDataPoints)) {
        XLOG_ERROR("XDeviceDataPoint::ReadFromJson %u datapoints refused", array.size());
        return ZARNI_ERR_TOO_LARGE;
    }
    if (DebugEnabled()) {
        XLOG_DEBUG("datapoint_array_s: %s", CompactJson(array).c_str());
    }
    XDeviceDataPoint result;
    // Elements go into a scratch set; a repeated index in the array updates the value of the
    // earlier element.
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        if (result.AddDataPointFromJson(array[i])) {
            continue;
        }
        // ReadFromJson refuses the whole array at the first bad element; ReadTemplateFromJson
        // skips that element with a warning that shows at most 200 characters of it.
        if (!skip_unreadable) {
            XLOG_ERROR("XDeviceDataPoint::ReadFromJson element %u refused, datapoints unchanged", i);
            return ZARNI_ERR_MALFORMED;
        }
        XLOG_WARN("XDeviceDataPoint::ReadFromJson element %u skipped: %.200s", i, CompactJson(array[i]).c_str());
    }
    // In template mode at least one element must be readable; an empty array is accepted and
    // empties the set.
    if (!array.empty() && result.points_.empty()) {
        XLOG_ERROR("XDeviceDataPoint::ReadFromJson no element readable, datapoints unchanged");
        return ZARNI_ERR_MALFORMED;
    }
    points_.swap(result.points_);
    return 0;
}

int XDeviceDataPoint::CheckList(const _tagZarniCore_DataPoint* head) const
{
    std::set<int> indexes;
    for (const auto& point : points_) {
        indexes.insert(point->GetIndex());
    }
    int nodes = 0;
    // The node count stops a list longer than kMaxDataPoints, including one whose next pointers
    // loop, before it can run without end.
    for (const _tagZarniCore_DataPoint* node = head; node; node = node->next) {
        XDataPoint probe;
        if (++nodes > kMaxDataPoints) {
            return ZARNI_ERR_TOO_LARGE;
        }
        // A scratch datapoint runs the same Set as the build below, so an unusable node is found
        // before the set is touched.
        int result = probe.Set(node);
        if (result != 0) {
            return result;
        }
        indexes.insert(node->index);
    }
    // Existing and new indexes are counted together: with kMaxDataPoints - 1 present, a list
    // bringing two new indexes is refused.
    return static_cast<int>(indexes.size()) > kMaxDataPoints ? ZARNI_ERR_TOO_LARGE : 0;
}

int XDeviceDataPoint::BuildDataPointFromList(const _tagZarniCore_DataPoint* head)
{
    int result = CheckList(head);
    if (result != 0) {
        XLOG_ERROR("XDeviceDataPoint::BuildDataPointFromList list refused: %d %s", result, ZarniResultText(result));
        return result;
    }
    for (const _tagZarniCore_DataPoint* node = head; node; node = node->next) {
        XDataPoint* point = GetDataPointByDPIndex(node->index);
        if (point) {
            // Return values are not consulted here, because CheckList has already run the same Set
            // on each node and counted the final number of indexes.
            point->Set(node);
        } else {
            AddDataPoint(std::make_unique<XDataPoint>(node));
        }
    }
    return 0;
}

void XDeviceDataPoint::UpdateDataPointSet(const XDeviceDataPoint& source, std::vector<int>& updated)
{
    for (const auto& from : source.points_) {
        XDataPoint* to = GetDataPointByDPIndex(from->GetIndex());
        if (!to) {
            XLOG_WARN("XDeviceDataPoint::UpdateDataPointSet dest datapoint %d not exists.", from->GetIndex());
            continue;
        }
        // Only equal types are copied; SetValue would also refuse a mismatch, with
        // ZARNI_ERR_TYPE_MISMATCH.
        if (to->GetType() != from->GetType()) {
            XLOG_ERROR("XDeviceDataPoint::UpdateDataPointSet  datapoint type not match src: %d, dest: %d.",
                       static_cast<int>(from->GetType()), static_cast<int>(to->GetType()));
            continue;
        }
        to->SetValue(from.get());
        // updated is appended to, not cleared, and lists each copied index in source order.
        updated.push_back(from->GetIndex());
    }
}
