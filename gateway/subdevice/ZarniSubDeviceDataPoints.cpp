/*
 * Keeps the sub-device's datapoint values and moves them between the plug-in, the cloud and the
 * local app sessions. Plug-in values set the template's value and add the index to known_; values
 * that arrive before any template exists wait in pending_values_ until ApplyPendingValues runs. A
 * set from the cloud or an app is parsed against the template, handed to the host's plug-in, then
 * copied in and reported to local sessions, the cloud and the event centre. Read and probe answers
 * and ReportKnownValues include only indexes in known_. mutex_ guards the template, known_ and
 * pending_values_, and it is released before each host or client call.
 */
#include "ZarniSubDevice.h"

#include <algorithm>

#include "ISubDeviceHost.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"

// Datapoints

int ZarniSubDevice::GetDataPointCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return GetDeviceDataPoint().GetDataPointCount();
}

XDeviceDataPoint ZarniSubDevice::CopyDataPoints()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // This returns a copy, so the caller can use it after the lock is released.
    return GetDeviceDataPoint();
}

int ZarniSubDevice::DataPointUpdate(int index, const std::string& value)
{
    return UpdateFromPlugin("", index, value);
}

int ZarniSubDevice::DataPointUpdateWithName(const std::string& name, const std::string& value, int& index)
{
    return UpdateFromPlugin(name, index, value);
}

int ZarniSubDevice::UpdateFromPlugin(const std::string& name, int& index, const std::string& value)
{
    // An empty name looks the point up by index; otherwise it is looked up by name, and the found
    // index is written back to the caller. For example, "power" found at index 3 sets index to 3
    // and returns SetValue's code. Only a successful set adds the index to known_.
    int rc = ZARNI_ERR_NO_SUCH_DATAPOINT;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        XDeviceDataPoint& points = GetDeviceDataPoint();
        XDataPoint* point = name.empty() ? points.GetDataPointByDPIndex(index) : points.GetDataPointByDPName(name);
        if (point) {
            index = point->GetIndex();
            rc = point->SetValue(value.c_str());
            if (rc == 0) {
                known_.insert(index);
            }
        } else if (points.GetDataPointCount() == 0) {
            // A plug-in reports its devices' states as soon as it lists
            // them, well before a template can be fetched.
            KeepPendingValue(name, index, value);
        }
    }
    // An unknown datapoint also lands here when a template exists; ActivateOrCheckTemplate then
    // only logs. It runs after the lock is released because it re-locks mutex_ and calls the host.
    if (rc == ZARNI_ERR_NO_SUCH_DATAPOINT) {
        ActivateOrCheckTemplate();
    }
    return rc;
}

void ZarniSubDevice::KeepPendingValue(const std::string& name, int index, const std::string& value)
{
    for (PendingValue& pending : pending_values_) {
        // Named values match by name, and unnamed values match by index only among other unnamed
        // entries. A repeat overwrites the value, so index 3 set to "1" and then "0" keeps one
        // entry holding "0".
        if (name.empty() ? pending.name.empty() && pending.index == index : pending.name == name) {
            pending.value = value;
            return;
        }
    }
    // The cap applies only to new keys; updates to entries already held still go through.
    if (pending_values_.size() >= kMaxPendingValues) {
        XLOG_WARN("%s already holds %zu values before its template; dropped %s", toString().c_str(),
                  pending_values_.size(), name.empty() ? std::to_string(index).c_str() : name.c_str());
        return;
    }
    pending_values_.push_back(PendingValue{name, index, value});
}

std::vector<int> ZarniSubDevice::ApplyPendingValues()
{
    // This takes no lock itself, yet it touches pending_values_ and known_, so callers must hold
    // mutex_.
    std::vector<int> indexes;
    XDeviceDataPoint& points = GetDeviceDataPoint();
    for (const PendingValue& pending : pending_values_) {
        XDataPoint* point = pending.name.empty() ? points.GetDataPointByDPIndex(pending.index)
                                                 : points.GetDataPointByDPName(pending.name);
        // Entries that match no datapoint or whose value is refused are dropped; the clear below
        // discards them with the rest.
        if (!point || point->SetValue(pending.value.c_str()) != 0) {
            continue;
        }
        known_.insert(point->GetIndex());
        // A named entry and an index entry can resolve to the same point, so each index is
        // returned once, in pending order.
        if (std::find(indexes.begin(), indexes.end(), point->GetIndex()) == indexes.end()) {
            indexes.push_back(point->GetIndex());
        }
    }
    pending_values_.clear();
    return indexes;
}

void ZarniSubDevice::OnDeviceDataPointUpdated(const std::vector<int>& indexes, bool suppress,
                                              const std::string& time_text)
{
    // Suppressing skips all three reports; the stored values have already changed.
    if (suppress) {
        return;
    }
    uint64_t time_ms = static_cast<uint64_t>(ZarniCore_Utils::TsStringToMillisecond(time_text));
    // Local sessions are sent to before the cloud, and neither result is checked here.
    LocalUpdateDataPoints(indexes, time_ms);
    UpdateDataPoints(indexes, time_ms);
    // PublishEvent takes a non-const pointer, so it is given a local copy.
    std::vector<int> changed = indexes;
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, this, &changed, nullptr);
}

int ZarniSubDevice::UpdateDataPoints(const std::vector<int>& indexes, uint64_t time_ms)
{
    const std::string self = toString();
    if (indexes.empty()) {
        XLOG_WARN("%s UpdateDataPoints no valid datapoints", self.c_str());
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    if (GetDeviceID() <= 0) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (!IsDeviceOnline() || !client) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    // The report flag always includes kReportFlag; the time bit is added only for a non-zero time,
    // and the sync-no-push bit only while IsSyncNoPush holds.
    uint8_t flag = kReportFlag | (time_ms != 0 ? E_DP_FLAG_TIME : 0) | (IsSyncNoPush() ? E_DP_FLAG_SYNC_NO_PUSH : 0);
    XByteBuf block;
    int length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the encoding runs under the lock; the publish below happens after it is released.
        length = GetDeviceDataPoint().DeviceDataPointV2WithFlagTime(flag, indexes, block, time_ms);
    }
    XByteBuf payload;
    if (length <= 0 ||
        ZarniCloudEnvelope::Pack(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, block.BufferPtr(), block.BufferLen(),
                                 payload) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    const std::string topic = ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, GetDeviceID());
    // The result is published with qos 0, the client's result is returned unchanged, and the block
    // is logged even when the publish fails.
    int rc = client->PublishTopic(topic.c_str(), 0, payload.BufferPtr(), payload.BufferLen());
    XLOG_INFO("%s UpdateDataPoints %s", self.c_str(), block.GetBufferHex().c_str());
    return rc;
}

int ZarniSubDevice::ReportKnownValues()
{
    std::vector<int> indexes;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The indexes are copied under the lock so UpdateDataPoints can lock again; std::set
        // yields them in ascending order. A time of 0 leaves the time bit off.
        indexes.assign(known_.begin(), known_.end());
    }
    if (indexes.empty()) {
        return 0;
    }
    XLOG_INFO("%s reports the %zu datapoints it knows", toString().c_str(), indexes.size());
    return UpdateDataPoints(indexes, 0);
}

int ZarniSubDevice::LocalUpdateDataPoints(const std::vector<int>& indexes, uint64_t time_ms)
{
    if (indexes.empty()) {
        XLOG_WARN("%s LocalUpdateDataPoints no valid datapoints", toString().c_str());
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    std::vector<std::shared_ptr<ZarniSubDeviceLocalSession>> sessions = ConnectedSessions();
    if (sessions.empty()) {
        return 0;
    }
    XByteBuf answer;
    // Each local answer starts with a 32-bit tick count followed by the block. The same buffer is
    // wrapped once per session with that session's hex id, and the sync-no-push bit is never
    // added.
    answer.WriteUInt32(ZarniCore_Utils::GetNowTicks());
    {
        std::lock_guard<std::mutex> guard(mutex_);
        uint8_t flag = kReportFlag | (time_ms != 0 ? E_DP_FLAG_TIME : 0);
        GetDeviceDataPoint().DeviceDataPointV2WithFlagTime(flag, indexes, answer, time_ms);
    }
    for (const auto& session : sessions) {
        host_->PublishToLocalApp(session->GetAppSessionID(),
                                 BuildOperationResult(session->GetSubSessionHex(), E_LOCAL_SYNC, answer));
    }
    return 0;
}

int ZarniSubDevice::OnDeviceDataPointSet(const XDeviceDataPoint& points)
{
    XLOG_DEBUG("On D-P-U Set");
    // The plug-in goes first; if it refuses, the template is left unchanged and nothing is
    // reported.
    int rc = host_ ? host_->SetSubDeviceDataPoint(*this, points) : ZARNI_ERR_NOT_SUPPORTED;
    if (rc != 0) {
        XLOG_ERROR("set subdev dp error:%d", rc);
        return rc;
    }
    std::vector<int> updated;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the indexes that UpdateDataPointSet reports back are marked known and reported.
        GetDeviceDataPoint().UpdateDataPointSet(points, updated);
        known_.insert(updated.begin(), updated.end());
    }
    OnDeviceDataPointUpdated(updated, false, "");
    return 0;
}

int ZarniSubDevice::OnDeviceDataPointSet(const _tagZarniCore_DataPoint* list)
{
    XDeviceDataPoint points;
    int rc = points.BuildDataPointFromList(list);
    if (rc != 0) {
        return rc;
    }
    return OnDeviceDataPointSet(points);
}

int ZarniSubDevice::ExecuteDatapoints(const XDeviceDataPoint& points) { return OnDeviceDataPointSet(points); }

// Works from a copy, so the host call runs without the lock held.
int ZarniSubDevice::ExecuteAllDatapoints() { return OnDeviceDataPointSet(CopyDataPoints()); }

int ZarniSubDevice::ParseEntries(XByteBuf& in, XDeviceDataPoint& parsed)
{
    // Each entry is an index byte, a 16-bit flag whose top four bits give the app's data type
    // (0x3000 gives 3), then the value. An unknown index or a failed read stops the loop but keeps
    // earlier entries and returns 0; a type mismatch returns an error, so the caller applies
    // nothing.
    std::lock_guard<std::mutex> guard(mutex_);
    const XDeviceDataPoint& own = GetDeviceDataPoint();
    while (in.Remaining() > 0) {
        int index = in.ReadByte();
        uint16_t flag = in.ReadUInt16();
        const XDataPoint* model = own.GetDataPointByDPIndex(index);
        if (in.HasError() || !model) {
            XLOG_ERROR("DataPoint Read DP Value fail!");
            break;
        }
        // Parsing works on a copy, so the template is unchanged until the plug-in accepts the set.
        auto copy = std::make_unique<XDataPoint>(*model);
        copy->SetAppDataType(flag >> 12);
        if (!copy->IsAppDataTypeTrue()) {
            XLOG_ERROR("DataPoint DataType not true!dptype:%d,apptype:%d", static_cast<int>(copy->GetType()),
                       copy->GetAppDataType());
            return ZARNI_ERR_DATA_TYPE_INVALID;
        }
        if (copy->ReadValueV2(flag, in) != 0) {
            XLOG_ERROR("DataPoint Read DP Value fail!");
            break;
        }
        parsed.AddDataPoint(std::move(copy));
    }
    return 0;
}

int ZarniSubDevice::OnRecvDeviceDataPoint(const unsigned char* payload, int length)
{
    // A missing or empty payload returns 0, not an error.
    if (!payload || length < 1) {
        XLOG_ERROR("DataPoint Data is null!");
        return 0;
    }
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    uint8_t flag = in.ReadByte();
    // A name string follows the flag byte and is set directly on the base device.
    if (flag & E_DP_FLAG_NAME) {
        std::string name = in.ReadUTF();
        if (in.HasError()) {
            XLOG_ERROR("DataPoint Data is null!");
            return 0;
        }
        SetDeviceName(name.c_str());
        XLOG_INFO("ZarniSubDevice::%s set device name %s", "OnRecvDeviceDataPoint", name.c_str());
    }
    // A payload that carries only a name ends here with 0.
    if (!(flag & E_DP_FLAG_DATAPOINTS)) {
        return 0;
    }
    if (!(flag & E_DP_FLAG_V2)) {
        XLOG_ERROR("DataPoint format not supported!");
        return 0;
    }
    if (GetDataPointCount() == 0) {
        XLOG_WARN("Device DataPoint dpcount is 0");
        if (IsActivated()) {
            CheckDataPointTemplate();
        } else {
            XLOG_WARN("Device %s:%s is not activated!!", GetProductID().c_str(), GetMacHex().c_str());
            DeviceActivate();
        }
        // Without a template no entry can be read: the set is refused rather
        // than answered as applied.
        if (GetDataPointCount() == 0) {
            return ZARNI_ERR_NO_SUCH_DATAPOINT;
        }
    }
    XDeviceDataPoint parsed;
    int rc = ParseEntries(in, parsed);
    if (rc != 0) {
        return rc;
    }
    // When nothing parsed, the method returns 0 without calling the plug-in.
    if (parsed.GetDataPointCount() == 0) {
        XLOG_WARN("DataPoint Data is null!");
        return 0;
    }
    XLOG_INFO("ZarniSubDevice::OnRecvTopicDeviceDataPointSet Go : Set device datapoint");
    // A set no plug-in took is not answered as applied.
    return OnDeviceDataPointSet(parsed);
}

int ZarniSubDevice::WriteKnownEntries(XByteBuf& out)
{
    XDeviceDataPoint known;
    int template_count = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const XDeviceDataPoint& points = GetDeviceDataPoint();
        template_count = points.GetDataPointCount();
        // The template is walked in vector order, and only datapoints in known_ are copied;
        // encoding happens after the lock is released.
        for (int position = 0; position < template_count; ++position) {
            const XDataPoint* point = points.GetDataPointInVector(position);
            if (point && known_.count(point->GetIndex()) != 0) {
                known.AddDataPoint(std::make_unique<XDataPoint>(*point));
            }
        }
    }
    if (known.GetDataPointCount() == 0) {
        // The log line is written only when a template exists but nothing in it is known yet.
        if (template_count != 0) {
            XLOG_INFO("%s has no value from its device in this run yet", toString().c_str());
        }
        return 0;
    }
    return known.DeviceDataPointV2(out);
}

int ZarniSubDevice::OnRecvDeviceDataPointGet(ZarniCore_Device* record)
{
    if (!record) {
        return 1;
    }
    XByteBuf out;
    // A result of 0 or below covers both nothing known and an encoding error; a read then answers
    // 1 and a probe answers 3.
    if (WriteKnownEntries(out) <= 0) {
        XLOG_ERROR("OnRecvDeviceDataPointGet got null datapoint");
        return 1;
    }
    record->response.assign(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
    return 0;
}

int ZarniSubDevice::OnRecvDeviceProbe(ZarniCore_Device* record)
{
    if (!record) {
        return 3;
    }
    XByteBuf out;
    if (WriteKnownEntries(out) <= 0) {
        XLOG_ERROR("Recv Device Probe got null datapoint");
        return 3;
    }
    record->response.assign(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
    return 0;
}
