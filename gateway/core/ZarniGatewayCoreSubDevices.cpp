/*
 * Handles the cloud's results about sub-devices and carries sub-device requests to the PTP manager
 * and the app callback. SubDevice resolves a cloud device id, refusing zero, negative ids and the
 * gateway's own id. Online and activation results then mark a device online, delete or reset it as
 * nodevice_handle_mode_ says, or schedule a retry. Retries go out through PostSubDeviceMessage and
 * return in OnSubDeviceMessage, which redeems the token with TakeRetry; a device destroyed
 * meanwhile is skipped. ptp_ and app_callback_ are loaded once per call and checked for null.
 */
#include "ZarniGatewayCore.h"

#include "PTPManager.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"
#include "ZarniSubDevice.h"

// Sub-devices: the cloud's results and requests for them.

ZarniProductManager* ZarniGatewayCore::GetProductManager() const { return ZarniProductManager::GetInstance(); }

ZarniGatewayCore::DevicePtr ZarniGatewayCore::SubDevice(int device_id)
{
    DevicePtr device;
    if (device_id <= 0 || device_id == GetDeviceID() || !sub_devices_.FindSubDeviceByDeviceID(device_id, &device)) {
        return nullptr;
    }
    return device;
}

void ZarniGatewayCore::OnSubDeviceActivationFailed(int code, const std::string& mac)
{
    DevicePtr device;
    // Only code 1 in delete mode deletes. Any other code or mode, or a mac not among the
    // sub-devices, leaves things as they are.
    if (code != 1 || nodevice_handle_mode_ != kNoDeviceDelete || !sub_devices_.FindSubDeviceByMac(mac, &device)) {
        return;
    }
    XLOG_INFO("nodevice handle:delete subdevice.");
    ForgetSubDevice(device, kDeleteUnknownAtActivation);
}

void ZarniGatewayCore::OnSubDeviceOnlineResult(int code, int device_id)
{
    DevicePtr device = SubDevice(device_id);
    if (!device) {
        return;
    }
    // 0 marks the device online. 1 and 4 delete or reset it by nodevice_handle_mode_ and do
    // nothing in other modes. 2 and 3 retry the online after ZARNI_DELAY_ONLINE_RETRY. Other codes
    // are ignored.
    switch (code) {
    case 0:
        sub_devices_.OnDeviceOnline(device_id);
        return;
    case 1:
    case 4:
        if (nodevice_handle_mode_ == kNoDeviceDelete) {
            XLOG_INFO("online nodevice handle:delete subdevice.");
            ForgetSubDevice(device, kDeleteUnknownAtOnline);
        } else if (nodevice_handle_mode_ == kNoDeviceReset) {
            XLOG_INFO("online nodevice handle:retset subdevice.");
            sub_devices_.ReSetDeviceDeviceId(device_id);
        }
        return;
    case 2:
    case 3:
        PostSubDeviceMessage(kMsgSubDeviceOnlineAgain, device, ZARNI_DELAY_ONLINE_RETRY);
        return;
    default:
        return;
    }
}

// The PTP manager is told first, with product id and mac copied out of the device, then the device
// is dropped from sub_devices_. Without a PTP manager only the local deletion happens.
void ZarniGatewayCore::ForgetSubDevice(const DevicePtr& device, int delete_code)
{
    const std::string product_id = device->GetProductID();
    const std::string mac = device->GetMacHex();
    if (PTPManager* ptp = ptp_.load()) {
        ptp->DeleteDevice(product_id, mac, delete_code);
    }
    sub_devices_.DeleteSubDevice(product_id, mac, true, false);
}

void ZarniGatewayCore::PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms)
{
    if (!device) {
        return;
    }
    uintptr_t token = 0;
    {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        // The counter is shared with PostTopicPreparation, so tokens of both kinds of pending
        // message never collide in retries_.
        token = ++next_retry_;
        retries_[token] = device;
    }
    // A failed post removes the entry at once, since no message will come to redeem it.
    if (PostMessageDelay(message, delay_ms, reinterpret_cast<void*>(token)) != 0) {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        retries_.erase(token);
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::TakeRetry(void* token)
{
    std::lock_guard<std::mutex> guard(retry_mutex_);
    auto found = retries_.find(reinterpret_cast<uintptr_t>(token));
    if (found == retries_.end()) {
        return nullptr;
    }
    // lock() gives null when the device is gone; the entry is erased either way, so a token is
    // redeemed at most once.
    DevicePtr device = found->second.lock();
    retries_.erase(found);
    return device;
}

void ZarniGatewayCore::OnSubDeviceMessage(int message, void* token)
{
    DevicePtr device = TakeRetry(token);
    if (!device) {
        return;
    }
    const std::string name = device->toString();
    if (message == kMsgSubDeviceOnlineAgain) {
        // A device that went offline meanwhile is not brought back.
        if (device->GetSubDeviceState() != ZarniSubDevice::E_STATE_ONLINE) {
            return;
        }
        XLOG_INFO("%s SubDevice online try again!", name.c_str());
        device->DeviceOnline();
        return;
    }
    // Any message other than the online retry is taken as an activation retry. It activates the
    // device if needed and clears its try-active state in both cases.
    if (!device->IsActivated()) {
        XLOG_INFO("%s SubDevice active try again!", name.c_str());
        device->DeviceActivate();
    }
    device->SetSubDeviceTryActiveState(0);
}

void ZarniGatewayCore::OnSubDeviceDataPointEvent(ZarniSubDevice* device, const std::vector<int>& indexes)
{
    IZarniGatewayCallback* app = app_callback_.load();
    if (!app) {
        return;
    }
    std::vector<unsigned char> mac(device->GetMacPtrLen());
    int mac_length = static_cast<int>(mac.size());
    // The buffer is sized by GetMacPtrLen; a zero size or a non-zero GetMacPtr result drops the
    // whole event.
    if (mac_length == 0 || device->GetMacPtr(mac.data(), mac_length) != 0) {
        return;
    }
    const std::string product_id = device->GetProductID();
    // The datapoints are copied once. Each requested index is then sent as its own one-element
    // list, and indexes with no datapoint are skipped.
    const XDeviceDataPoint points = device->CopyDataPoints();
    for (int index : indexes) {
        const XDataPoint* point = points.GetDataPointByDPIndex(index);
        if (!point) {
            continue;
        }
        ZarniCoreDataPointList one;
        one.Append(*point);
        app->OnGatewaySubDeviceDatapointUpdate(product_id, mac.data(), mac_length, one.Head());
    }
}

int ZarniGatewayCore::SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "SetSubDeviceDataPoint");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    const std::string ptp_id = device.GetSubDevicePTPId();
    // An empty PTP id is passed as null. Positive results are folded to 0 and negative ones passed
    // through.
    int rc = ptp->SetDevice(ptp_id.empty() ? nullptr : ptp_id.c_str(), device.GetProductID(), device.GetMacHex(),
                            points);
    return rc < 0 ? rc : 0;
}

int ZarniGatewayCore::OnSubDeviceFirmwareCheckResult(ZarniSubDevice& device, uint16_t message_id, const char* text)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnSubDeviceFirmwareCheckResult");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    return ptp->SendDeviceFirmwareCheckResult(device.GetSubDevicePTPId(), device.GetProductID(), device.GetMacHex(),
                                              message_id, text);
}

int ZarniGatewayCore::OnSubDeviceFirmwareReportResult(ZarniSubDevice& device, uint16_t message_id, const char* text)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnSubDeviceFirmwareReportResult");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    return ptp->SendDeviceFirmwareReportResult(device.GetSubDevicePTPId(), device.GetProductID(),
                                               device.GetMacHex(), message_id, text);
}

void ZarniGatewayCore::GetSubDeviceSyncNoPush(const char* product_id, const char* mac)
{
    if (IZarniGatewayCallback* app = app_callback_.load()) {
        app->OnGatewaySubDeviceSyncNoPushGet(product_id, mac);
    }
}
