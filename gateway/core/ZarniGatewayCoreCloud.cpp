/*
 * Handles what the cloud sends to the gateway and what the gateway reports back: activation and
 * online results, datapoint set, get and probe, ticket and system events, cloud time, and firmware
 * upgrade reports. Each callback compares the device id or MAC with the gateway's own. On a match
 * it works on the gateway itself, and otherwise it hands the call to sub_devices_ or the matching
 * sub-device. Gateway state is read and changed under entry_mutex_, while the MQTT client, the
 * application callback and the PTP manager are fed from copies taken outside it. Binary payloads
 * are read with XByteBuf, whose error flag is checked after each group of reads.
 */
#include "SettingKeys.h"
#include "ZarniGatewayCore.h"

#include "CoreDatabase.h"
#include "PTPManager.h"
#include "Property.h"
#include "XByteBuf.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniEventCenter.h"
#include "ZarniGatewayCoreInternal.h"
#include "ZarniSubDevice.h"

using namespace gateway_core_internal;

namespace {

// System event type codes matched in OnInterfaceDeviceSysEvent; any other type is accepted and
// ignored.
constexpr int kSysEventCloudTime = 4;
constexpr int kSysEventKickOff = 5;
constexpr int kSysEventScenes = 7;
// Longest scene id OnSceneUpdates will read; a longer declared length ends the parse.
constexpr int kMaxSceneIdLength = 98;

} // namespace

// Cloud results.

int ZarniGatewayCore::OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result)
{
    // A null result gives -1; every other path returns 0, failures included.
    if (!result) {
        return -1;
    }
    std::string mac = result->mac ? ZarniCore_Utils::GetMacHex(result->mac, result->macLength) : std::string();
    const bool gateway = EqualToMac(mac);
    if (result->result != 0) {
        XLOG_WARN("ZarniGatewayCore::OnInterfaceDeviceActivation result %d, mac : %s", result->result, mac.c_str());
        // The gateway's retry posted when the activation went out repeats
        // until an identifier exists; nothing more to schedule for it.
        if (!gateway) {
            OnSubDeviceActivationFailed(result->result, mac);
        }
        return 0;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceActivation SUCCEED, mac : %s, device id: %d", mac.c_str(),
              result->deviceId);
    std::string key = result->key ? std::string(result->key, result->keyLength) : std::string();
    if (!gateway) {
        // Sub-device activation is passed on with an empty product id and the device's new id and
        // key.
        sub_devices_.OnDeviceActivated("", mac, result->deviceId, key);
        return 0;
    }
    // The gateway's connection info and stored properties change under entry_mutex_.
    Guard guard(entry_mutex_);
    OnActivationSucceeded(result->deviceId, key);
    return 0;
}

void ZarniGatewayCore::OnActivationSucceeded(int device_id, const std::string& key)
{
    SetDeviceConnectInfo(device_id, key);
    CoreDatabase* db = Database();
    db->SetGatewayProperty(PropertyKey::kDeviceMac, GetMacHex());
    db->SetGatewayProperty(PropertyKey::kDeviceProductId, GetProductID());
    db->SetGatewayProperty(PropertyKey::kDeviceId, device_id);
    db->SetGatewayProperty(PropertyKey::kDeviceKey, key);
    std::string activated;
    db->GetGatewayProperty(PropertyKey::kDeviceActivationDate, activated, "");
    std::string today = Today();
    // The first activation date is written once and then kept, while the last reset date is set to
    // today on every successful activation.
    if (activated.empty()) {
        db->SetGatewayProperty(PropertyKey::kDeviceActivationDate, today);
    }
    db->SetGatewayProperty(PropertyKey::kDeviceLastResetDate, today);
    DeviceConnectCM();
}

int ZarniGatewayCore::OnInterfaceDeviceOnline(int result, int device_id)
{
    if (result == 0) {
        XLOG_INFO("Device Online Suc!code:%d,deviceid:%d", result, device_id);
    } else {
        XLOG_WARN("Device Online Error!code:%d,deviceid:%d", result, device_id);
    }
    // Any device id other than the gateway's own goes to sub-device handling.
    if (device_id != GetDeviceID()) {
        OnSubDeviceOnlineResult(result, device_id);
        return 0;
    }
    Guard guard(entry_mutex_);
    OnGatewayOnlineResult(result);
    return 0;
}

void ZarniGatewayCore::OnGatewayOnlineResult(int code)
{
    // The caller holds entry_mutex_. Code 0 marks the gateway online, 1 and 4 reset its device id,
    // 2 and 3 retry after kOnlineRetryMs, and any other code does nothing.
    switch (code) {
    case 0:
        SetGatewayOnline(true);
        // Set before kMsgOnline is posted, so the message handler 500 ms later sees the follow-up
        // as pending.
        follow_up_pending_ = true;
        SubscribeGatewayCloudTopics();
        PostMessageDelay(kMsgOnline, 500);
        return;
    case 1:
    case 4:
        ReSetGatewayDeviceId();
        return;
    case 2:
    case 3:
        PostMessageDelay(kMsgOnlineAgain, kOnlineRetryMs);
        return;
    default:
        return;
    }
}

int ZarniGatewayCore::OnInterfaceDeviceOffline(int, int) { return 0; }

int ZarniGatewayCore::OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length)
{
    if (device_id == GetDeviceID()) {
        Guard guard(entry_mutex_);
        XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceDataPointSet GW device_id:%d", device_id);
        return OnRecvGatewayDataPointSet(payload, length);
    }
    DevicePtr device = SubDevice(device_id);
    if (!device) {
        return 1;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceDataPointSet subdevice device_id:%d", device_id);
    int rc = device->OnRecvDeviceDataPoint(payload, length);
    // A type mismatch keeps its own answer, kSetTypeMismatch; every other failure becomes 1.
    if (rc == ZARNI_ERR_DATA_TYPE_INVALID) {
        return kSetTypeMismatch;
    }
    return rc == 0 ? 0 : 1;
}

// Payload layout: a flag byte, then a name when bit 0x80 is set (uint16 length and bytes), then
// datapoints when 0x40 is set, which also require 0x20. For example, 0xE0 carries a name and
// datapoints, 0x80 alone logs the name and returns 0, and 0x40 without 0x20 returns 1.
int ZarniGatewayCore::OnRecvGatewayDataPointSet(const unsigned char* payload, int length)
{
    if (!payload || length < 1) {
        return 1;
    }
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    uint8_t flag = in.ReadByte();
    if (flag & 0x80) {
        uint16_t name_length = in.ReadUInt16();
        // The declared name length is checked against the bytes left before the string is
        // allocated.
        if (in.HasError() || name_length > in.Remaining()) {
            return 1;
        }
        std::string name(name_length, '\0');
        in.ReadBytes(name.data(), name_length);
        XLOG_INFO("%s set device name %s", toString().c_str(), name.c_str());
    }
    if (!(flag & 0x40)) {
        return 0;
    }
    if (!(flag & 0x20)) {
        XLOG_WARN("DataPoint format not supported!");
        return 1;
    }
    XDeviceDataPoint parsed;
    std::vector<int> unknown;
    // Parsed against the current datapoint template; indexes the template lacks go to unknown
    // instead of failing.
    int rc = GetDeviceDataPoint().ParseKnownDataPointsV2(in, parsed, unknown);
    if (rc != 0) {
        XLOG_WARN("%s cloud set not readable against the template (%d %s)", toString().c_str(), rc,
                  ZarniResultText(rc));
        // An unreadable set asks for the template again and answers 1.
        QueryProductInfo(true);
        return 1;
    }
    if (unknown.empty()) {
        return SetGatewayDataPoint(parsed, false, 0) == 0 ? 0 : 1;
    }
    // The platform knows datapoints that this template lacks: the template
    // is out of date. The known entries are applied all the same, and the
    // answer says whether anything was.
    XLOG_WARN("%s cloud set names %zu datapoints the template lacks, asking for the template", toString().c_str(),
              unknown.size());
    QueryProductInfo(true);
    // When every index was unknown nothing is applied and the answer is 1.
    if (parsed.GetDataPointCount() == 0) {
        return 1;
    }
    return SetGatewayDataPoint(parsed, false, 0) == 0 ? 0 : 1;
}

// Merges points into the gateway's datapoints under entry_mutex_ and copies the result. It then
// builds a list of only the updated indexes from that copy. The list goes to the cloud when report
// is true, and always to the application callback and the PTP manager.
int ZarniGatewayCore::SetGatewayDataPoint(const XDeviceDataPoint& points, bool report, int64_t time_ms)
{
    std::vector<int> updated;
    XDeviceDataPoint values;
    {
        Guard guard(entry_mutex_);
        GetDeviceDataPoint().UpdateDataPointSet(points, updated);
        // An update that changes nothing still returns 0, so callers that test for 0 report
        // success; it also asks for the template again.
        if (updated.empty()) {
            XLOG_WARN("%s SetGatewayDataPoint got null datapoint", toString().c_str());
            QueryProductInfo(true);
            return 0;
        }
        values = GetDeviceDataPoint();
    }
    // Sent from a copy without the entry lock: publishing waits for the MQTT
    // library, whose callback thread may be waiting for that lock.
    ZarniCoreDataPointList list(values, updated);
    if (report) {
        if (ZarniDeviceClient* client = GetDeviceClient()) {
            client->SyncDataPoint(list.Head(), static_cast<uint64_t>(time_ms));
        }
    }
    if (IZarniGatewayCallback* app = app_callback_.load()) {
        app->OnGatewayDatapointUpdate(list.Head());
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_WARN("gateway dp set,but ptp not ready.");
        // A missing PTP manager is only logged; the update counts as done.
        return 0;
    }
    ptp->SetDevice(nullptr, GetProductID(), GetMacHex(), list.Head());
    return 0;
}

// With applied false the list is first merged into the local datapoints, and with applied true it
// is taken as already stored. Either way it is synced to the cloud with time_ms.
int ZarniGatewayCore::SetZarniGatewayDatapoint(const _tagZarniCore_DataPoint* points, bool applied, int64_t time_ms)
{
    if (!points) {
        return -1;
    }
    std::vector<int> indexes;
    {
        Guard guard(entry_mutex_);
        if (!applied) {
            GetDeviceDataPoint().BuildDataPointFromList(points);
        }
    }
    if (ZarniDeviceClient* client = GetDeviceClient()) {
        client->SyncDataPoint(points, static_cast<uint64_t>(time_ms));
    }
    // Every index of the list, so that a listener misses none.
    for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
        indexes.push_back(point->index);
    }
    if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
        centre->PublishEvent(kEventDataPoints, nullptr, &indexes, this);
    }
    return 0;
}

// Builds a list of the current values for the given indexes, skipping indexes the gateway lacks.
// An empty list returns 0; otherwise the list is reported as already applied, stamped with the
// parsed timestamp.
int ZarniGatewayCore::OnGatewayDataPointUpdate(const std::vector<int>& indexes, const std::string& timestamp)
{
    ZarniCoreDataPointList list;
    {
        Guard guard(entry_mutex_);
        for (int index : indexes) {
            if (const XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPIndex(index)) {
                list.Append(*point);
            }
        }
    }
    if (!list.Head()) {
        return 0;
    }
    return SetZarniGatewayDatapoint(list.Head(), true, ZarniCore_Utils::TsStringToMillisecond(timestamp));
}

// Sets one datapoint from text without reporting it anywhere. The QR code datapoint is also
// mirrored to the core database and to Property.
int ZarniGatewayCore::GatewayDataPointUpdate(int index, const std::string& value_text)
{
    Guard guard(entry_mutex_);
    XLOG_DEBUG("D-D-P-U");
    XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPIndex(index);
    if (!point) {
        XLOG_WARN("Gateway DataPoint Update CAN NOT find datapoint %d", index);
        return ZARNI_ERR_NO_SUCH_DATAPOINT;
    }
    point->SetValue(value_text.c_str());
    XLOG_INFO("%s SYNC DataPointUpdate datapoint %d", toString().c_str(), index);
    if (point->GetName() == kQrCodeDataPoint) {
        StoreQrSwitch(point->GetBoolValue());
    }
    return 0;
}

void ZarniGatewayCore::StoreQrSwitch(bool on)
{
    Database()->SetCoreProperty(PropertyKey::kQrOnOff, on ? 1 : 0);
    Property::GetInstance()->SetProperty(PropertyKey::kQrOnOff, on ? 1 : 0);
}

int ZarniGatewayCore::ReportQRcodeOnOff(int on)
{
    // The result is 0 when the template has no QR code datapoint, which counts as success.
    int index = 0;
    {
        Guard guard(entry_mutex_);
        XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPName(kQrCodeDataPoint);
        if (!point) {
            return 0;
        }
        index = point->GetIndex();
        // A negative on reads the stored switch from Property with default 0; for example -1 with
        // a stored 1 reports true.
        if (on < 0) {
            Property::GetInstance()->GetProperty(PropertyKey::kQrOnOff, on, 0);
        }
    }
    ZarniCoreDataPointList list;
    unsigned char value = on ? 1 : 0;
    // A single one-byte bool entry, passed with applied false so that it is stored locally before
    // being synced with time 0.
    list.Append(index, E_TYPE_BOOL, &value, 1);
    return SetZarniGatewayDatapoint(list.Head(), false, 0);
}

int ZarniGatewayCore::OnInterfaceDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points)
{
    // Lists for anything but the gateway, and null lists, are ignored with 0.
    if (!gateway || !points) {
        return 0;
    }
    XDeviceDataPoint set;
    if (set.BuildDataPointFromList(points) != 0) {
        return 1;
    }
    return SetGatewayDataPoint(set, false, 0);
}

// device must be non-null. Serializes all gateway datapoints in V2 form into device->response
// under entry_mutex_, and returns -1 when the template is empty or serialization fails.
int ZarniGatewayCore::FillGatewayDataPoints(ZarniCore_Device* device)
{
    Guard guard(entry_mutex_);
    if (GetDeviceDataPoint().GetDataPointCount() == 0) {
        return -1;
    }
    XByteBuf out;
    if (GetDeviceDataPoint().DeviceDataPointV2(out) < 0) {
        return -1;
    }
    device->response.assign(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceDataPointGet(ZarniCore_Device* device)
{
    if (!device) {
        return 1;
    }
    XLOG_DEBUG("Interface:DeviceDataPointGet");
    if (device->deviceId == GetDeviceID()) {
        XLOG_INFO("Interface Device DataPoint Get GW device_id:%d", device->deviceId);
        return OnRecvGatewayDataPointGet(device);
    }
    DevicePtr sub_device = SubDevice(device->deviceId);
    if (!sub_device) {
        return 1;
    }
    XLOG_INFO("Interface Device DataPoint Get subdevice device_id:%d", device->deviceId);
    return sub_device->OnRecvDeviceDataPointGet(device);
}

int ZarniGatewayCore::OnRecvGatewayDataPointGet(ZarniCore_Device* device)
{
    if (FillGatewayDataPoints(device) != 0) {
        XLOG_WARN("%s OnRecvGatewayDataPointGet got null datapoint", toString().c_str());
        return 1;
    }
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceProbe(ZarniCore_Device* device)
{
    if (!device) {
        return 1;
    }
    XLOG_DEBUG("Interface:DeviceProbe");
    if (device->deviceId == GetDeviceID()) {
        XLOG_INFO("Interface Device Probe GW device_id:%d", device->deviceId);
        return OnRecvGatewayProbe(device);
    }
    DevicePtr sub_device = SubDevice(device->deviceId);
    if (!sub_device) {
        return 1;
    }
    XLOG_INFO("Interface Device Probe subdevice device_id:%d", device->deviceId);
    return sub_device->OnRecvDeviceProbe(device);
}

int ZarniGatewayCore::OnRecvGatewayProbe(ZarniCore_Device* device)
{
    if (FillGatewayDataPoints(device) != 0) {
        XLOG_WARN("%s Recv Gateway Probe got null datapoint", toString().c_str());
        // A probe that cannot be filled answers 3, where a failed get answers 1.
        return 3;
    }
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q)
{
    DevicePtr device = SubDevice(device_id);
    // Ticket events are routed only through SubDevice, and an id it does not resolve gives -1.
    return device ? device->OnDeviceTicketEvent(event, p, q) : -1;
}

int ZarniGatewayCore::OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event)
{
    // Missing data or a negative length gives -1; unknown event types return 0.
    if (!event || !event->data || event->length < 0) {
        return -1;
    }
    XByteBuf in(event->length, event->data, nullptr);
    in.Rewind();
    switch (event->type) {
    case kSysEventKickOff: {
        uint8_t flag = in.ReadByte();
        // A kick-off without bit 0x80 is ignored; with it, a 32-bit device id follows.
        if (!(flag & 0x80)) {
            return 0;
        }
        int32_t device_id = in.ReadInt32();
        if (in.HasError()) {
            return -1;
        }
        XLOG_INFO("CLOUD SYS EVENT KICK_OFF deviceid:%ld", static_cast<long>(device_id));
        sub_devices_.OnDeviceKicked(device_id);
        return 0;
    }
    case kSysEventCloudTime:
        OnCloudTime(in);
        return 0;
    case kSysEventScenes:
        OnSceneUpdates(in);
        // The scene update is sent even when the scene list was cut short.
        SendSceneUpdate();
        return 0;
    default:
        return 0;
    }
}

// Layout: uint16 year, then bytes for month, day, one unused byte, hour, minute and second, then
// an int16 zone, 10 bytes in all. It builds "year-MM-DD hh:mm:ss|zone" text and keeps it as
// cloud_time_.
void ZarniGatewayCore::OnCloudTime(XByteBuf& in)
{
    int year = in.ReadUInt16();
    int month = in.ReadByte();
    int day = in.ReadByte();
    in.ReadByte();
    int hour = in.ReadByte();
    int minute = in.ReadByte();
    int second = in.ReadByte();
    int zone = in.ReadInt16();
    if (in.HasError()) {
        XLOG_WARN("%s cloud time of %d bytes is too short", toString().c_str(), in.BufferSize());
        return;
    }
    std::string text = ZarniCore_Utils::string_format("%d-%02d-%02d %02d:%02d:%02d|%d", year, month, day, hour,
                                                      minute, second, zone);
    {
        Guard guard(entry_mutex_);
        cloud_time_ = text;
    }
    int local_month = 0, local_day = 0, local_hour = 0, local_minute = 0;
    ZarniCore_Utils::GetCurrentHourAndMin(local_month, local_day, local_hour, local_minute);
    // Only month, day and hour are compared with the local clock. On a match the event carries an
    // "NC|" prefix and a false flag; otherwise it carries the plain text and a true flag.
    if (month == local_month && day == local_day && hour == local_hour) {
        SendGatewayEvent(kGwEventCloudTime, "NC|" + text, false);
    } else {
        XLOG_INFO("SYNC CLOUDTIME:%s", text.c_str());
        SendGatewayEvent(kGwEventCloudTime, text, true);
    }
    // Each cloud time also reports the stored QR switch and sends the current upgrade info to
    // plug-ins.
    ReportQRcodeOnOff(-1);
    SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
}

void ZarniGatewayCore::OnSceneUpdates(XByteBuf& in)
{
    // Layout: a uint16 count, then per entry an int32 device id, a uint16 length, the scene id
    // bytes and a type byte. The loop stops at the first read error.
    int count = in.ReadUInt16();
    for (int i = 0; i < count && !in.HasError(); ++i) {
        int32_t device_id = in.ReadInt32();
        int length = in.ReadUInt16();
        if (in.HasError()) {
            break;
        }
        if (length > kMaxSceneIdLength || length > in.Remaining()) {
            // The entries are only logged: the rest of the payload is skipped.
            XLOG_WARN("ERROR sceneIDLen: %d", length);
            break;
        }
        std::string scene(length, '\0');
        in.ReadBytes(scene.data(), length);
        int type = in.ReadByte();
        if (in.HasError()) {
            break;
        }
        XLOG_INFO("Device ID: %d Scene ID : %s Update Type: %d", device_id, scene.c_str(), type);
    }
}

int ZarniGatewayCore::OnInterfaceDeviceUpgradeEvent(int device_type)
{
    // Answered only for the gateway type and only while no upgrade report is pending; a missing
    // PTP manager also gives -1.
    if (device_type != E_DEVICE_TYPE_GATEWAY || report_upgrade_) {
        return -1;
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        return -1;
    }
    int rc = ptp->SendUpgradeInfoPTPO(GetProductID(), GetMacHex(), GetDeviceKey(), GetDeviceID(), software_version_,
                                      kUpgradeInfoAvailable);
    XLOG_INFO("E_SYS_EVENT_UPGRADE!send ptpocall result %d", rc);
    return rc;
}

int ZarniGatewayCore::ReportSoftwareUpgrade()
{
    if (!report_upgrade_) {
        return 0;
    }
    ZarniDeviceClient* client = GetDeviceClient();
    if (!client) {
        return ZARNI_ERR_NO_DEVICE_INTERFACE;
    }
    int old_version = 0;
    int new_version = 0;
    {
        // The versions are read under entry_mutex_; only their low 16 bits are reported.
        Guard guard(entry_mutex_);
        old_version = old_version_;
        new_version = new_version_;
    }
    int rc = client->ReportFirmwareUpgrade(GetDeviceID(), 1, old_version & 0xFFFF, new_version & 0xFFFF);
    if (rc != 0) {
        XLOG_WARN("Report Upgrade failed:%d", rc);
        return rc;
    }
    // The new version is stored and the pending flag cleared only after a successful report, so a
    // failed report is sent again on the next call.
    Database()->SetGatewayProperty(PropertyKey::kSoftwareVersion, new_version);
    report_upgrade_ = false;
    return 0;
}

int ZarniGatewayCore::GetServerTimetoUpdata()
{
    ZarniDeviceClient* client = GetDeviceClient();
    // Without a device client the result is ZARNI_ERR_NO_DEVICE_INTERFACE; otherwise it is the
    // client's own result.
    return client ? client->GetCloudServerTime(GetDeviceID()) : ZARNI_ERR_NO_DEVICE_INTERFACE;
}
