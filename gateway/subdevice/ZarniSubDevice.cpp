#include "ZarniSubDevice.h"

#include <algorithm>

#include <json/json.h>

#include "ISubDeviceHost.h"
#include "JsonText.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"
#include "ZarniSubDeviceManager.h"

namespace {

constexpr int kSubscribedEvents[] = {ZARNI_EVENT_PRODUCT_DATAPOINTS, ZARNI_EVENT_FIRMWARE_CHECK,
                                     ZARNI_EVENT_FIRMWARE_REPORT, ZARNI_EVENT_DEVICE_NAME_UPDATE};

bool SameText(const char* text, const std::string& value) { return text && value == text; }

bool SameMac(const char* text, const std::string& mac) { return text && ZarniCore_Utils::string_compare_no_case(text, mac); }

} // namespace

ZarniSubDevice::ZarniSubDevice(ISubDeviceHost* host, ZarniSubDeviceManager* manager, const std::string& product_id,
                               const std::string& mac_hex)
    : ZarniBaseDevice(E_DEVICE_TYPE_SUBDEVICE), host_(host), manager_(manager)
{
    SetProductID(product_id);
    SetMacHex(mac_hex);
    if (host_ && host_->GetSNuseMAC() == 1) {
        SetSN(mac_hex);
    }
    if (host_) {
        SetDeviceClientID(host_->GetGatewayDeviceClientID());
    }
    listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
    listener_->SetListenerCallback(this);
    for (int event : kSubscribedEvents) {
        listener_->SubscribeEvent(event);
    }
    QueryTemplate(false);
}

ZarniSubDevice::~ZarniSubDevice()
{
    // Waits for a delivery to this device on another thread to finish.
    ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly();
    if (centre && listener_) {
        centre->FreeZarniEventListener(listener_);
    }
    ClearSessions();
}

std::string ZarniSubDevice::toString() const
{
    return ZarniCore_Utils::string_format("ZarniSubDevice %s:%s", GetProductID().c_str(), GetMacHex().c_str());
}

// ---------------------------------------------------------------------------
// Cloud side

int ZarniSubDevice::SendActivation(int gateway_device_id, const char* label)
{
    if (IsKicked()) {
        return 0;
    }
    ZarniActivationRequest request;
    request.productId = GetProductID();
    std::vector<unsigned char> mac(GetMacPtrLen());
    int length = static_cast<int>(mac.size());
    if (length == 0 || GetMacPtr(mac.data(), length) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    request.mac = mac;
    request.softwareVersion = 1;
    request.secondVersion = 1;
    request.serialNumber = GetSN();
    request.gatewayDeviceId = gateway_device_id;
    XByteBuf body;
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (!client || ZarniCloudCodec::BuildActivationRequest(request, body) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    XLOG_INFO("%s Activation data %s", label, body.GetBufferHex().c_str());
    const std::string topic = ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION);
    if (client->PublishMessage(topic.c_str(), body.BufferPtr(), body.BufferLen()) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    return 0;
}

int ZarniSubDevice::DeviceActivate()
{
    const std::string self = toString();
    XLOG_INFO("DeviceActivate... %s", self.c_str());
    if (!host_ || !host_->IsGatewayOnline()) {
        XLOG_ERROR("SubDeviceActivate...Gateway not online!");
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    int gateway_id = host_->GetGatewayDeviceID();
    if (gateway_id <= 0) {
        XLOG_ERROR("SubDeviceActivate...Gateway info error!");
        return ZARNI_ERR_GATEWAY_INFO;
    }
    return SendActivation(gateway_id, self.c_str());
}

int ZarniSubDevice::DeviceResetSendActivate()
{
    const std::string self = toString();
    XLOG_INFO("DeviceResetSendActivate... %s", self.c_str());
    if (!host_ || !host_->IsGatewayOnline()) {
        XLOG_ERROR("SubDeviceResetSendActivate...Gateway not online!");
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    return SendActivation(0, self.c_str());
}

int ZarniSubDevice::PublishState(int type, int qos)
{
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (!client) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    XByteBuf payload;
    if (ZarniCloudCodec::BuildDeviceState(type, payload) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    const std::string topic = ZarniCloudTopic::Format(type, GetDeviceID());
    if (client->PublishTopic(topic.c_str(), qos, payload.BufferPtr(), payload.BufferLen()) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    return 0;
}

int ZarniSubDevice::DeviceOnline()
{
    const std::string self = toString();
    if (!IsActivated()) {
        XLOG_WARN("ZarniSubDevice::%s %s not activated", "DeviceOnline", self.c_str());
    }
    if (!host_ || !host_->IsGatewayOnline()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    // "$3/0" would name no device at the platform.
    if (GetDeviceID() <= 0) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    ZarniDeviceClient* client = host_->GetCloudDeviceClient();
    if (client) {
        client->SetCloudLogSwitch(GetDeviceID());
    }
    int rc = PublishState(E_CLOUD_TOPIC_DEVICE_ONLINE, 1);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s online pub.", self.c_str());
    return 0;
}

int ZarniSubDevice::DeviceOffline()
{
    if (!host_ || !host_->IsGatewayOnline()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    if (GetDeviceID() <= 0) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    // Offline as soon as the platform is told, so that reports stop.
    cloud_online_ = false;
    int rc = PublishState(E_CLOUD_TOPIC_DEVICE_OFFLINE, 1);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s offline pub.", toString().c_str());
    return 0;
}

void ZarniSubDevice::OnDeviceActivated(int device_id, const std::string& device_key)
{
    SetDeviceConnectInfo(device_id, device_key);
    OnDeviceNameCloudInit();
    int state = state_;
    if (state == E_STATE_ONLINE) {
        DeviceOnline();
    } else if (state != E_STATE_KICKED) {
        DeviceOffline();
    }
}

void ZarniSubDevice::OnDeviceOnline()
{
    cloud_online_ = true;
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (client) {
        const int id = GetDeviceID();
        for (const char* prefix : {"$7", "$c", "$h", "$l"}) {
            client->MQTTSubscribe(ZarniCore_Utils::string_format("%s/%d", prefix, id).c_str(), 0);
        }
    }
    QueryTemplate(true);
    ReportKnownValues();
}

bool ZarniSubDevice::IsActivated() const { return GetDeviceID() > 0 && !GetDeviceKey().empty(); }

bool ZarniSubDevice::IsDeviceOnline() const { return cloud_online_ && host_ && host_->IsGatewayOnline(); }

void ZarniSubDevice::ReSetDeviceId()
{
    SetDeviceConnectInfo(0, "");
    cloud_online_ = false;
    XLOG_INFO("%s device reset deviceid.", toString().c_str());
}

void ZarniSubDevice::QueryTemplate(bool force)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    if (!products) {
        return;
    }
    uint16_t query_id = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        query_id = template_query_id_;
    }
    products->QueryDeviceProductDatapoints(*this, query_id, force);
    std::lock_guard<std::mutex> guard(mutex_);
    template_query_id_ = query_id;
}

void ZarniSubDevice::CheckDataPointTemplate()
{
    int count = GetDataPointCount();
    if (count == 0) {
        XLOG_INFO("get datapoint template...mac:%s", GetMacHex().c_str());
        QueryTemplate(false);
        return;
    }
    XLOG_DEBUG("datapoint template is ready.mac:%s,dpcount:%d", GetMacHex().c_str(), count);
}

void ZarniSubDevice::ActivateOrCheckTemplate()
{
    if (IsActivated()) {
        CheckDataPointTemplate();
    } else {
        DeviceActivate();
    }
}

void ZarniSubDevice::OnDeviceNameCloudInit()
{
    // The platform names a device by its id: before activation the request
    // would name none, and activation asks again.
    if (!IsActivated()) {
        return;
    }
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    if (products) {
        products->UpdateDeviceCloudName(*this);
    }
}

int ZarniSubDevice::OnDeviceFirmwareCheck(int message_id, int type, int version, int extra)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    return products ? products->CheckDeviceFirmware(*this, message_id, type, version, extra)
                    : ZARNI_ERR_NOT_SUPPORTED;
}

int ZarniSubDevice::OnDeviceFirmwareReport(const Json::Value& report)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    return products ? products->ReportDeviceFirmware(*this, false, report) : ZARNI_ERR_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------
// Datapoints

int ZarniSubDevice::GetDataPointCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return GetDeviceDataPoint().GetDataPointCount();
}

XDeviceDataPoint ZarniSubDevice::CopyDataPoints()
{
    std::lock_guard<std::mutex> guard(mutex_);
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
    if (rc == ZARNI_ERR_NO_SUCH_DATAPOINT) {
        ActivateOrCheckTemplate();
    }
    return rc;
}

void ZarniSubDevice::KeepPendingValue(const std::string& name, int index, const std::string& value)
{
    for (PendingValue& pending : pending_values_) {
        if (name.empty() ? pending.name.empty() && pending.index == index : pending.name == name) {
            pending.value = value;
            return;
        }
    }
    if (pending_values_.size() >= kMaxPendingValues) {
        XLOG_WARN("%s already holds %zu values before its template; dropped %s", toString().c_str(),
                  pending_values_.size(), name.empty() ? std::to_string(index).c_str() : name.c_str());
        return;
    }
    pending_values_.push_back(PendingValue{name, index, value});
}

std::vector<int> ZarniSubDevice::ApplyPendingValues()
{
    std::vector<int> indexes;
    XDeviceDataPoint& points = GetDeviceDataPoint();
    for (const PendingValue& pending : pending_values_) {
        XDataPoint* point = pending.name.empty() ? points.GetDataPointByDPIndex(pending.index)
                                                 : points.GetDataPointByDPName(pending.name);
        if (!point || point->SetValue(pending.value.c_str()) != 0) {
            continue;
        }
        known_.insert(point->GetIndex());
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
    if (suppress) {
        return;
    }
    uint64_t time_ms = static_cast<uint64_t>(ZarniCore_Utils::TsStringToMillisecond(time_text));
    LocalUpdateDataPoints(indexes, time_ms);
    UpdateDataPoints(indexes, time_ms);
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
    uint8_t flag = kReportFlag | (time_ms != 0 ? E_DP_FLAG_TIME : 0) | (IsSyncNoPush() ? E_DP_FLAG_SYNC_NO_PUSH : 0);
    XByteBuf block;
    int length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        length = GetDeviceDataPoint().DeviceDataPointV2WithFlagTime(flag, indexes, block, time_ms);
    }
    XByteBuf payload;
    if (length <= 0 ||
        ZarniCloudEnvelope::Pack(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, block.BufferPtr(), block.BufferLen(),
                                 payload) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    const std::string topic = ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, GetDeviceID());
    int rc = client->PublishTopic(topic.c_str(), 0, payload.BufferPtr(), payload.BufferLen());
    XLOG_INFO("%s UpdateDataPoints %s", self.c_str(), block.GetBufferHex().c_str());
    return rc;
}

int ZarniSubDevice::ReportKnownValues()
{
    std::vector<int> indexes;
    {
        std::lock_guard<std::mutex> guard(mutex_);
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
    int rc = host_ ? host_->SetSubDeviceDataPoint(*this, points) : ZARNI_ERR_NOT_SUPPORTED;
    if (rc != 0) {
        XLOG_ERROR("set subdev dp error:%d", rc);
        return rc;
    }
    std::vector<int> updated;
    {
        std::lock_guard<std::mutex> guard(mutex_);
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

int ZarniSubDevice::ExecuteAllDatapoints() { return OnDeviceDataPointSet(CopyDataPoints()); }

int ZarniSubDevice::ParseEntries(XByteBuf& in, XDeviceDataPoint& parsed)
{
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
    if (!payload || length < 1) {
        XLOG_ERROR("DataPoint Data is null!");
        return 0;
    }
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    uint8_t flag = in.ReadByte();
    if (flag & E_DP_FLAG_NAME) {
        std::string name = in.ReadUTF();
        if (in.HasError()) {
            XLOG_ERROR("DataPoint Data is null!");
            return 0;
        }
        SetDeviceName(name.c_str());
        XLOG_INFO("ZarniSubDevice::%s set device name %s", "OnRecvDeviceDataPoint", name.c_str());
    }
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
        for (int position = 0; position < template_count; ++position) {
            const XDataPoint* point = points.GetDataPointInVector(position);
            if (point && known_.count(point->GetIndex()) != 0) {
                known.AddDataPoint(std::make_unique<XDataPoint>(*point));
            }
        }
    }
    if (known.GetDataPointCount() == 0) {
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

// ---------------------------------------------------------------------------
// States

void ZarniSubDevice::SetSubDeviceState(int state)
{
    state_ = state;
    if (state == E_STATE_KICKED) {
        SetKicked(true);
    }
}

void ZarniSubDevice::SetPaired(bool paired)
{
    if (paired) {
        paired_ |= 1;
    } else {
        paired_ &= ~1;
    }
    if (manager_) {
        manager_->SaveSubDevice(*this);
    }
}

void ZarniSubDevice::SetDeviceNameByApp(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    SetDeviceName(name.c_str());
    // An emptied name is not kept: the plug-in's may fill it again, as it
    // would after a restart.
    name_set_by_app_ = !name.empty();
}

bool ZarniSubDevice::SetDeviceNameFromPlugin(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (IsDeviceNameSettled()) {
        return false;
    }
    SetDeviceName(name.c_str());
    return true;
}

bool ZarniSubDevice::IsDeviceNameSettled() const
{
    return name_set_by_app_ || IsDeviceNameCloudInit();
}

std::string ZarniSubDevice::GetDeviceNameToStore() const
{
    return IsDeviceNameSettled() ? GetDeviceNameForInit() : std::string();
}

void ZarniSubDevice::SetSubDeviceProductName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    product_name_ = name;
}

std::string ZarniSubDevice::GetSubDeviceProductName() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return product_name_;
}

void ZarniSubDevice::SetSubDevicePTPId(const std::string& ptp_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    ptp_id_ = ptp_id;
}

std::string ZarniSubDevice::GetSubDevicePTPId() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ptp_id_;
}

void ZarniSubDevice::OnDeviceStateSyne(bool tell_apps, bool send_to_cloud)
{
    XLOG_INFO("OnDeviceStateSyne...");
    const int state = state_;
    if (tell_apps && host_) {
        bool told = false;
        for (const auto& session : ConnectedSessions()) {
            if (host_->GetLocalAppProtocolVersion(session->GetAppSessionID()) > 5) {
                host_->OnSyncDeviceState(&session->GetAppSessionID(), GetMacHex(), GetProductID(), state);
                XLOG_INFO("OnDeviceStateSyne sync state!");
                told = true;
            }
        }
        if (!told) {
            host_->OnSyncDeviceState(nullptr, GetMacHex(), GetProductID(), state);
        }
    }
    if (!send_to_cloud) {
        return;
    }
    if (state == E_STATE_ONLINE) {
        DeviceOnline();
    } else if (state != E_STATE_KICKED) {
        DeviceOffline();
    }
}

void ZarniSubDevice::OnDeviceOptResultSyne(int type, int code, const std::string& text)
{
    XLOG_INFO("SubDevice::OnDeviceOptResultSyne opt_type:%d,opt_code:%d", type, code);
    if (!host_) {
        return;
    }
    bool told = false;
    for (const auto& session : ConnectedSessions()) {
        if (host_->GetLocalAppProtocolVersion(session->GetAppSessionID()) > 5) {
            host_->OnSyncOptResult(&session->GetAppSessionID(), GetMacHex(), GetProductID(), type, code, text);
            told = true;
        }
    }
    if (!told) {
        host_->OnSyncOptResult(nullptr, GetMacHex(), GetProductID(), type, code, text);
    }
}

// ---------------------------------------------------------------------------
// Tickets and events

uint32_t ZarniSubDevice::IssueCappedTicket(ZarniCore_DeviceTicket& record)
{
    uint32_t ticket = IssueTicket(record);
    std::vector<uint32_t> open = GetTickets().GetTickets();
    for (size_t i = 0; i + kMaxOpenTickets < open.size(); ++i) {
        DelTicket(open[i]);
    }
    if (manager_) {
        manager_->InsertDeviceTicket(*this, ticket, ZarniSubDeviceDatabase::kTicketIssued);
    }
    return ticket;
}

int ZarniSubDevice::OnDeviceTicketEvent(int event, void* p, void*)
{
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    if (!record) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (event == E_DEVICE_TICKET_NEW) {
        IssueCappedTicket(*record);
        return 0;
    }
    if (event == E_DEVICE_TICKET_VERIFY) {
        uint32_t ticket = VerifyAndUseTicket(*record);
        if (ticket != 0 && manager_) {
            manager_->UpdateDeviceTicketState(*this, ticket, ZarniSubDeviceDatabase::kTicketVerified);
        }
        return 0;
    }
    return ZARNI_ERR_BAD_ARGUMENT;
}

void ZarniSubDevice::OnTemplateEvent(const char* product_id, const char* json, const char* mac)
{
    if (!SameText(product_id, GetProductID()) || !SameMac(mac, GetMacHex()) || !json) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        template_query_id_ = 0;
        if (GetDeviceDataPoint().GetDataPointCount() != 0) {
            return;
        }
    }
    Json::Value datapoints;
    if (!JsonText::Parse(json, datapoints)) {
        XLOG_ERROR("%s got invalid datapoint info ", toString().c_str());
        return;
    }
    XLOG_INFO("%s got datapoint info %s", toString().c_str(), json);
    std::vector<int> applied;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (GetDeviceDataPoint().GetDataPointCount() != 0 || GetDeviceDataPoint().ReadTemplateFromJson(datapoints) != 0) {
            return;
        }
        applied = ApplyPendingValues();
    }
    if (!applied.empty()) {
        XLOG_INFO("%s applies %zu values that came before its template", toString().c_str(), applied.size());
        OnDeviceDataPointUpdated(applied, false, "");
    }
}

void ZarniSubDevice::OnNameEvent(const void* device_id)
{
    SetDeviceNameUpdateing(false);
    XLOG_INFO("%s got update name result", toString().c_str());
    SetDeviceNameCloudInit(device_id != nullptr);
    if (device_id && manager_) {
        manager_->UpdateDeviceNameToDB(*this);
    }
}

void ZarniSubDevice::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    const char* first = static_cast<const char*>(p1);
    switch (event) {
    case ZARNI_EVENT_PRODUCT_DATAPOINTS:
        OnTemplateEvent(first, static_cast<const char*>(p2), static_cast<const char*>(p3));
        return;
    case ZARNI_EVENT_FIRMWARE_CHECK:
    case ZARNI_EVENT_FIRMWARE_REPORT: {
        if (!SameMac(first, GetMacHex()) || !p2 || !host_) {
            return;
        }
        uint16_t message_id = *static_cast<const uint16_t*>(p2);
        const char* text = static_cast<const char*>(p3);
        if (event == ZARNI_EVENT_FIRMWARE_CHECK) {
            host_->OnSubDeviceFirmwareCheckResult(*this, message_id, text);
        } else {
            XLOG_INFO("%s got firmware report result,start date:%s", toString().c_str(), text ? text : "");
            host_->OnSubDeviceFirmwareReportResult(*this, message_id, text);
        }
        return;
    }
    case ZARNI_EVENT_DEVICE_NAME_UPDATE:
        if (SameMac(first, GetMacHex())) {
            OnNameEvent(p2);
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Records for local answers

int ZarniSubDevice::WritePIDAndMAC(XByteBuf& out) const
{
    std::vector<unsigned char> mac(GetMacPtrLen());
    int length = static_cast<int>(mac.size());
    const std::string product_id = GetProductID();
    if (GetMacPtr(mac.data(), length) != 0 || length > 0xFF || product_id.size() > 0xFF) {
        return -1;
    }
    int rc = out.WriteByte(static_cast<uint8_t>(length));
    rc |= out.WriteBytes(mac.data(), length);
    rc |= out.WriteUTFOneByteLen(product_id);
    return rc;
}

int ZarniSubDevice::TLV_WritePIDAndMAC(XByteBuf& out) const
{
    const int length = GetMacPtrLen() + static_cast<int>(GetProductID().size()) + 2;
    if (length > 0xFFFF) {
        return -1;
    }
    int rc = out.WriteByte(1);
    rc |= out.WriteInt16(static_cast<int16_t>(length));
    return rc | WritePIDAndMAC(out);
}

int ZarniSubDevice::WriteToBuffer(XByteBuf& out, int type) const
{
    XByteBuf record;
    const std::string client_id = GetDeviceClientID();
    if (client_id.size() > 0xFF) {
        return -1;
    }
    int rc = record.WriteInt16(0);
    rc |= record.WriteByte(static_cast<uint8_t>(((state_ & 0x0F) << 4) | (paired_ & 1)));
    rc |= record.WriteByte(6);
    rc |= WritePIDAndMAC(record);
    rc |= record.WriteByte(1);
    rc |= record.WriteInt16(1);
    rc |= record.WriteByte(0);
    rc |= record.WriteByte(2);
    rc |= record.WriteInt16(2);
    rc |= record.WriteInt16(4);
    rc |= record.WriteByte(3);
    rc |= record.WriteInt16(1);
    rc |= record.WriteByte(1);
    rc |= record.WriteByte(4);
    rc |= record.WriteInt16(static_cast<int16_t>((client_id.size() + 6) & 0xFF));
    rc |= record.WriteInt32(GetDeviceID());
    rc |= record.WriteByte(static_cast<uint8_t>(GetDeviceType()));
    rc |= record.WriteUTFOneByteLen(client_id);
    if (rc != 0 || record.BufferLen() > 0xFFFF) {
        return -1;
    }
    if (type >= 0) {
        rc |= out.WriteInt16(static_cast<int16_t>(type));
        rc |= out.WriteInt16(static_cast<int16_t>(record.BufferLen()));
    }
    return rc | out.WriteXBytes(record);
}
