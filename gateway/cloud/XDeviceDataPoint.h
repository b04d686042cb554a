#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "XDataPoint.h"

class XByteBuf;

// The ordered datapoint set of one device. Insertion order is the order of
// every list form. Indexes are meant to be unique; lookups take the first
// match. The set has no lock: its owner guards it.
//
// Received payloads are parsed into a separate set (ParseDataPointSetV2,
// XDataPointBlock, ReadFromJson) and only a payload that parsed whole is
// applied, so a short or inconsistent payload changes nothing. Product
// templates (ReadTemplateFromJson) and cloud sets read against a template
// (ParseKnownDataPointsV2) are the exceptions: an element the gateway does
// not know costs that element only.
class XDeviceDataPoint {
public:
    // A wire index has 8 bits, so a device cannot address more datapoints.
    static constexpr int kMaxDataPoints = 256;
    // Flag, time stamp and entries of one block, or the entries of one
    // buffer; room for at least one entry of the longest value.
    static constexpr int kMaxBlockLength = 8192;

    XDeviceDataPoint() = default;
    // Deep copies; the copies' announced types start unknown.
    XDeviceDataPoint(const XDeviceDataPoint& other);
    XDeviceDataPoint& operator=(const XDeviceDataPoint& other);
    XDeviceDataPoint(XDeviceDataPoint&&) noexcept = default;
    XDeviceDataPoint& operator=(XDeviceDataPoint&&) noexcept = default;
    ~XDeviceDataPoint() = default;

    // Appends and owns; the datapoint is dropped when the set is full.
    // 0, ZARNI_ERR_BAD_ARGUMENT or ZARNI_ERR_TOO_LARGE.
    int AddDataPoint(std::unique_ptr<XDataPoint> point);
    void ClearDataPoint() { points_.clear(); }

    int GetDataPointCount() const { return static_cast<int>(points_.size()); }
    XDataPoint* GetDataPointByDPIndex(int index);
    const XDataPoint* GetDataPointByDPIndex(int index) const;
    XDataPoint* GetDataPointByDPName(const std::string& name);
    XDataPoint* GetDataPointInVector(int position);
    const XDataPoint* GetDataPointInVector(int position) const;

    // 0 when absent or for a negative index.
    int GetDatePointLengthV2(int index) const;
    int GetTotalDataPointLengthV2() const;

    // Appends one V2 entry: its length, 0 for a null datapoint or an unknown
    // type, -1 when the buffer cannot grow.
    static int WriteDPValueV2(XByteBuf& out, const XDataPoint* point);
    // Appends the V2 entries of all datapoints in set order (no flag byte):
    // their length, or ZARNI_ERR_TOO_LARGE above kMaxBlockLength (nothing
    // appended), -1 when the buffer cannot grow.
    int DeviceDataPointV2(XByteBuf& out) const;
    // The single entry of that datapoint, or ZARNI_ERR_NO_SUCH_DATAPOINT.
    int DeviceDataPointV2(int index, XByteBuf& out) const;
    // Appends a datapoint block: the flag byte, the time (8 bytes, big-endian)
    // when flag bit 3 is set and the time is not 0, then the entries of the
    // listed indexes that exist, in the given order. Without a time bit 3 is
    // cleared, so that a reader can trust it. The block's length, or
    // ZARNI_ERR_TOO_LARGE above kMaxBlockLength (nothing appended), -1 when
    // the buffer cannot grow.
    int DeviceDataPointV2WithFlagTime(uint8_t flag, const std::vector<int>& indexes, XByteBuf& out,
                                      uint64_t time_ms) const;

    // Reads the flag and value of an entry whose index byte was read into
    // this set's datapoint of that index. Null when the set lacks it (the
    // cursor stays) or when the entry is malformed (the datapoint unchanged).
    XDataPoint* ReadDPValueV2(XByteBuf& in, int index);
    // XDataPoint::ReadValueV2 for a datapoint that may be null.
    static int ReadDataPointValueV2(XDataPoint* point, uint16_t flag, XByteBuf& in);
    // Reads one whole entry into this set: a datapoint of an index the set
    // lacks is created with the announced type. Null when the entry is
    // malformed or of an unknown type; then nothing was added or changed.
    XDataPoint* ParseDataPointFromBuffer(XByteBuf& in);
    // Reads V2 entries up to the end of in, taking this set as the template:
    // each entry goes into a copy of the template's datapoint of that index,
    // collected in parsed in payload order (a repeated index updates its
    // first copy). An index the template lacks becomes a new datapoint of
    // the announced type when add_unknown is set, and is
    // ZARNI_ERR_NO_SUCH_DATAPOINT otherwise. This set is not changed.
    // 0; otherwise ZARNI_ERR_MALFORMED, ZARNI_ERR_NO_SUCH_DATAPOINT or
    // ZARNI_ERR_TOO_LARGE, and parsed is left empty.
    int ParseDataPointSetV2(XByteBuf& in, XDeviceDataPoint& parsed, bool add_unknown) const;
    // As ParseDataPointSetV2 without add_unknown, except that the entry of an
    // index the template lacks is skipped (its flag tells its length) and
    // the index added to unknown, in payload order: the known entries of a
    // set that names a datapoint this gateway does not have yet can still
    // be applied. A malformed entry still refuses the whole payload.
    int ParseKnownDataPointsV2(XByteBuf& in, XDeviceDataPoint& parsed, std::vector<int>& unknown) const;

    // Appends one object per datapoint to a JSON array.
    void WriteToJson(Json::Value& array) const;
    // Takes one JSON object: an existing datapoint of that index keeps its
    // type and gets the value; otherwise a new datapoint of the JSON type is
    // appended. Null (nothing changed) for a missing or mistyped member, an
    // index outside 0..255, an unknown type or a value that does not fit.
    XDataPoint* AddDataPointFromJson(const Json::Value& object);
    // Replaces the set by the datapoints of a JSON array when every element
    // is usable: 0; otherwise ZARNI_ERR_BAD_ARGUMENT (not an array),
    // ZARNI_ERR_TOO_LARGE or ZARNI_ERR_MALFORMED with the set unchanged.
    int ReadFromJson(const Json::Value& array);
    // Replaces the set by the datapoints of a product template. An element
    // that cannot be read (a type or member this gateway does not know) is
    // logged and skipped, so that the device keeps the others. 0 when the
    // array is empty or at least one element was read; otherwise
    // ZARNI_ERR_BAD_ARGUMENT (not an array), ZARNI_ERR_TOO_LARGE or
    // ZARNI_ERR_MALFORMED (no element readable) with the set unchanged.
    int ReadTemplateFromJson(const Json::Value& array);

    // Merges a core API list: a datapoint of a listed index takes the node's
    // type and value, other nodes are appended. The list is checked whole
    // first: 0, or ZARNI_ERR_BAD_ARGUMENT / ZARNI_ERR_TOO_LARGE with the set
    // unchanged.
    int BuildDataPointFromList(const _tagZarniCore_DataPoint* head);
    // Copies the values of the source's datapoints into the datapoints of
    // the same index and type; every copied index is appended to updated.
    void UpdateDataPointSet(const XDeviceDataPoint& source, std::vector<int>& updated);

private:
    int TotalLengthOf(const std::vector<int>& indexes) const;
    // What a parse does with an entry of an index the template lacks.
    enum UnknownIndex { kRefuseUnknown, kAddUnknown, kSkipUnknown };

    // One whole entry into this set; a new index is looked up in model. An
    // entry skipped as unknown adds its index to skipped.
    XDataPoint* ReadEntry(XByteBuf& in, const XDeviceDataPoint& model, UnknownIndex unknown,
                          std::vector<int>& skipped, int& result);
    static int SkipValue(XByteBuf& in, int index, uint16_t flag);
    int ParseSet(XByteBuf& in, XDeviceDataPoint& parsed, UnknownIndex unknown, std::vector<int>& skipped) const;
    int CheckList(const _tagZarniCore_DataPoint* head) const;
    int ReadJsonArray(const Json::Value& array, bool skip_unreadable);

    std::vector<std::unique_ptr<XDataPoint>> points_;
};
