/*
 * Turns plug-in notices into changes to the gateway's sub-device list and to the gateway itself.
 * Notices about a known device first pass ClaimSubDevice: the first plug-in to name a device
 * becomes its holder, and notices from any other plug-in for it are refused with a warning. Device
 * lists, new devices and syncs go through AddPluginDevice, SyncSubDevice and
 * ApplyPluginDataPoints, while records matching the gateway's own product and MAC update the
 * gateway's datapoints or firmware instead. Opt events are range-checked and posted to the message
 * centre rather than handled on the notifying thread.
 */
#include "ZarniGatewayCore.h"

#include <algorithm>

#include "PTPManager.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniGatewayCoreInternal.h"
#include "ZarniProductManager.h"
#include "ZarniSubDevice.h"

using namespace gateway_core_internal;

// Plug-in notifications, on the IPC thread; those about silent plug-ins on
// the message centre's thread.

bool ZarniGatewayCore::ClaimSubDevice(ZarniSubDevice& device, const std::string& ptp_id)
{
    // An empty plug-in id always passes and records no holder.
    if (ptp_id.empty()) {
        return true;
    }
    const std::string holder = device.GetSubDevicePTPId();
    // A device nobody holds yet becomes held by this plug-in.
    if (holder.empty()) {
        device.SetSubDevicePTPId(ptp_id);
        return true;
    }
    if (holder == ptp_id) {
        return true;
    }
    XLOG_WARN("plug-in %s may not change %s of plug-in %s", ptp_id.c_str(), device.toString().c_str(),
              holder.c_str());
    return false;
}

void ZarniGatewayCore::SetPushFlag(ZarniSubDevice& device, const std::optional<bool>& push)
{
    // An absent push value leaves the flag as it is; push true clears SyncNoPush, push false sets
    // it.
    if (push) {
        device.SetSyncNoPush(!*push);
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::AddPluginDevice(const std::string& ptp_id,
                                                              const PTPDeviceRecord& record, bool full_list)
{
    // The gateway's own MAC would take the gateway's activation results.
    if (EqualToMac(record.mac)) {
        XLOG_WARN("plug-in %s offers the gateway's own MAC %s as a device", ptp_id.c_str(), record.mac.c_str());
        return nullptr;
    }
    DevicePtr device;
    // Only a device already known by MAC is checked against its holder; an unknown MAC goes
    // straight to AddSubDevice.
    if (sub_devices_.FindSubDeviceByMac(record.mac, &device) && !ClaimSubDevice(*device, ptp_id)) {
        return nullptr;
    }
    // From a full list the record's state counts, online when it gives none; a single new device
    // always starts online.
    const int state = full_list ? record.state.value_or(ZarniSubDevice::E_STATE_ONLINE) : ZarniSubDevice::E_STATE_ONLINE;
    // A non-zero result or a null device both mean nothing was added, and the caller gets nullptr.
    if (sub_devices_.AddSubDevice(record.product_id, record.mac, state, &device, full_list) != 0 || !device) {
        return nullptr;
    }
    // Sets the holder again, which for a claimed device is the same plug-in and for a new one
    // makes this plug-in its first holder.
    if (!ptp_id.empty()) {
        device->SetSubDevicePTPId(ptp_id);
    }
    if (!record.name.empty()) {
        XLOG_INFO("device_name: %s", record.name.c_str());
        // The device may refuse the plug-in's name; it is then kept and only logged.
        if (!device->SetDeviceNameFromPlugin(record.name)) {
            XLOG_INFO("%s keeps its name, not the plug-in's", device->toString().c_str());
        }
    }
    return device;
}

void ZarniGatewayCore::AddListedDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    // A refused record is skipped and the rest of the list is still processed.
    for (const PTPDeviceRecord& record : devices) {
        DevicePtr device = AddPluginDevice(ptp_id, record, true);
        if (!device) {
            continue;
        }
        SetPushFlag(*device, record.push);
        device->OnDeviceNameCloudInit();
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::AddNewDevice(const std::string& ptp_id, const PTPDeviceRecord& record)
{
    DevicePtr device = AddPluginDevice(ptp_id, record, false);
    if (!device) {
        return nullptr;
    }
    // The push flag of a kicked device is left alone.
    if (device->GetSubDeviceState() != ZarniSubDevice::E_STATE_KICKED) {
        SetPushFlag(*device, record.push);
    }
    GetSubDeviceSyncNoPush(record.product_id.c_str(), record.mac.c_str());
    return device;
}

void ZarniGatewayCore::SyncDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    for (const PTPDeviceRecord& record : devices) {
        DevicePtr device;
        // Lookup needs both product id and MAC; a record that matches no sub-device but is the
        // gateway itself updates the gateway.
        if (sub_devices_.FindSubDeviceByProductIDAndMac(record.product_id, record.mac, &device)) {
            if (ClaimSubDevice(*device, ptp_id)) {
                SyncSubDevice(*device, record);
            }
        } else if (IsGatewaySelf(record.product_id, record.mac)) {
            SyncGatewaySelf(record);
        } else {
            // A device first heard of in a sync is a new device whose
            // plug-in asked for no push notices unless it said so: an
            // absent "push" counts as false. Its values count too: they
            // are held until its template is there.
            PTPDeviceRecord fresh = record;
            // Example: a record without push becomes push false, so SyncNoPush is set; the later
            // SyncSubDevice gets the original record, whose absent push leaves that flag
            // untouched.
            fresh.push = record.push.value_or(false);
            device = AddNewDevice(ptp_id, fresh);
            if (device && record.has_datapoints) {
                SyncSubDevice(*device, record);
            }
        }
    }
}

void ZarniGatewayCore::SyncGatewaySelf(const PTPDeviceRecord& record)
{
    // The gateway takes only datapoints from a sync; a state in the record is ignored.
    if (!record.has_datapoints) {
        return;
    }
    std::vector<int> indexes;
    for (const PTPDataPointUpdate& point : record.datapoints) {
        // Only indexes that updated without error are reported, and the report is sent even when
        // that list is empty.
        if (GatewayDataPointUpdate(point.index, point.text) == 0) {
            indexes.push_back(point.index);
        }
    }
    OnGatewayDataPointUpdate(indexes, record.time);
}

void ZarniGatewayCore::SyncSubDevice(ZarniSubDevice& device, const PTPDeviceRecord& record)
{
    SetPushFlag(device, record.push);
    // With no datapoints a given state is applied and synced even when it equals the current one.
    if (!record.has_datapoints) {
        if (record.state) {
            ChangeSubDeviceState(device, *record.state, false);
        }
        return;
    }
    std::vector<int> indexes = ApplyPluginDataPoints(device, record.datapoints);
    if (!indexes.empty()) {
        device.OnDeviceDataPointUpdated(indexes, false, record.time);
    }
    if (record.state) {
        // After datapoints the state is applied only when it differs from the current one.
        ChangeSubDeviceState(device, *record.state, true);
    }
}

std::vector<int> ZarniGatewayCore::ApplyPluginDataPoints(ZarniSubDevice& device,
                                                         const std::vector<PTPDataPointUpdate>& points)
{
    std::vector<int> indexes;
    for (const PTPDataPointUpdate& point : points) {
        int index = point.index;
        // A named point finds its index through DataPointUpdateWithName, which writes it into
        // index; repeats are collapsed, so two updates of index 3 report [3] once.
        int rc = point.name.empty() ? device.DataPointUpdate(point.index, point.text)
                                    : device.DataPointUpdateWithName(point.name, point.text, index);
        if (rc == 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end()) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

void ZarniGatewayCore::ChangeSubDeviceState(ZarniSubDevice& device, int state, bool only_when_changed)
{
    if (only_when_changed && device.GetSubDeviceState() == state) {
        return;
    }
    device.SetSubDeviceState(state);
    // Every state change goes out through OnDeviceStateSyne right after it is set.
    device.OnDeviceStateSyne(true, true);
}

void ZarniGatewayCore::OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    AddListedDevices(ptp_id, devices);
    // Current upgrade info goes to plug-ins only while GetDeviceID() is positive.
    if (GetDeviceID() > 0) {
        SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
    }
}

void ZarniGatewayCore::OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device)
{
    AddNewDevice(ptp_id, device);
}

void ZarniGatewayCore::OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    SyncDevices(ptp_id, devices);
}

void ZarniGatewayCore::OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string& product_id,
                                             const std::string& mac)
{
    DevicePtr device;
    // The device is found by MAC alone, but deletion uses the notice's product id and MAC;
    // automations hear of the device before it is deleted.
    if (!sub_devices_.FindSubDeviceByMac(mac, &device) || !ClaimSubDevice(*device, ptp_id)) {
        return;
    }
    if (ZarniAutomation* automation = GetAutomation()) {
        automation->OnDeviceLeaving(device->GetProductID(), device->GetMacHex());
    }
    sub_devices_.DeleteSubDevice(product_id, mac, true, false);
}

void ZarniGatewayCore::OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string& mac)
{
    DevicePtr device;
    if (!sub_devices_.FindSubDeviceByMac(mac, &device)) {
        XLOG_WARN("ZarniGatewayCore offline notice for unknown device %s", mac.c_str());
        return;
    }
    // A kicked device stays as the platform left it.
    if (!ClaimSubDevice(*device, ptp_id) || device->GetSubDeviceState() == ZarniSubDevice::E_STATE_KICKED) {
        return;
    }
    // The offline state is applied and synced even when the device is already offline.
    ChangeSubDeviceState(*device, kSubDeviceOffline, false);
}

void ZarniGatewayCore::OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult& result)
{
    // A result without a MAC is gateway-wide and goes to the apps instead of a sub-device.
    if (result.mac.empty()) {
        SendOptResultToApps(result.opt_type, result.code, result.desc);
        return;
    }
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByMac(result.mac, &device) && ClaimSubDevice(*device, ptp_id)) {
        device->OnDeviceOptResultSyne(result.opt_type, result.code, result.desc);
    }
}

void ZarniGatewayCore::OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check)
{
    DevicePtr device;
    // A matching sub-device takes the check; only when none matches and the record is the gateway
    // itself does the gateway check its own firmware.
    if (sub_devices_.FindSubDeviceByProductIDAndMac(check.product_id, check.mac, &device)) {
        if (ClaimSubDevice(*device, ptp_id)) {
            device->OnDeviceFirmwareCheck(check.msg_id, check.type, check.current_version, check.identify);
        }
        return;
    }
    if (!IsGatewaySelf(check.product_id, check.mac)) {
        return;
    }
    {
        // The plug-in asking for the gateway's firmware is recorded under entry_mutex_ before the
        // product manager is called.
        Guard guard(entry_mutex_);
        firmware_ptp_ = ptp_id;
    }
    XLOG_INFO("GatewayCore::OnDeviceFirmwareCheck mac:%s,msgid:%d,type:%d,current_version:%d", GetMacHex().c_str(),
              check.msg_id, check.type, check.current_version);
    ZarniProductManager::GetInstance()->CheckDeviceFirmware(*this, check.msg_id, check.type, check.current_version,
                                                           check.identify);
}

void ZarniGatewayCore::OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport& report)
{
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByProductIDAndMac(report.product_id, report.mac, &device)) {
        if (ClaimSubDevice(*device, ptp_id)) {
            device->OnDeviceFirmwareReport(report.document);
        }
        return;
    }
    if (!IsGatewaySelf(report.product_id, report.mac)) {
        return;
    }
    {
        // Same record of the asking plug-in as for a firmware check, written under the same lock.
        Guard guard(entry_mutex_);
        firmware_ptp_ = ptp_id;
    }
    XLOG_INFO("GatewayCore::OnDeviceFirmwareReport mac:%s", GetMacHex().c_str());
    ZarniProductManager::GetInstance()->ReportDeviceFirmware(*this, true, report.document);
}

void ZarniGatewayCore::OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage& message)
{
    XLOG_INFO("ZarniGatewayCore custom message of type %d from %s", message.type, ptp_id.c_str());
    SendCustomMessageToApps(message.type, message.body);
}

void ZarniGatewayCore::OnPTPNotifyOptEvent(int event_code, const std::string*)
{
    // Codes outside 0 to kLastOptEvent are dropped; the code travels packed in the message pointer
    // and is unpacked when kMsgOptEvent is handled.
    if (event_code < 0 || event_code > PTPManager::kLastOptEvent) {
        return;
    }
    PostMessage(kMsgOptEvent, reinterpret_cast<void*>(static_cast<intptr_t>(event_code)));
}

void ZarniGatewayCore::OnPTPNotifyPluginRemoved(const std::string& ptp_id) { sub_devices_.WhenPTPRemoveHandle(ptp_id); }

void ZarniGatewayCore::OnPTPRequestServerTime() { GetServerTimetoUpdata(); }

PTPGatewayStatus ZarniGatewayCore::GetPTPGatewayStatus()
{
    PTPGatewayStatus status;
    // Status reports the current online flag with the gateway's MAC.
    status.online = online_;
    status.mac = GetMacHex();
    return status;
}
