/*
 * Gateway core side of the automation host: it creates and stops the ZarniAutomation engine and
 * answers its questions about sub-devices, categories and datapoints. automation_ owns the engine,
 * and automation_ptr_ is a plain pointer to it that is set only after the engine has loaded and
 * connected. StopAutomation clears that pointer first, then takes ownership out of automation_
 * under entry_mutex_, and stops the engine outside the lock. Datapoint actions go to the gateway's
 * own datapoints when product id and MAC name the gateway, and to the sub-device collection
 * otherwise.
 */
#include "ZarniGatewayCore.h"

#include "ModuleDatabase.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniSubDevice.h"

// The automations' reach into the gateway: loading them, setting datapoints
// for their actions, and the sub-devices they name.

void ZarniGatewayCore::InitAutomation()
{
    // A slave never runs automations, and a second call while an engine exists does nothing.
    if (IsSlave() || automation_) {
        return;
    }
    automation_ = std::make_unique<ZarniAutomation>(ModuleDatabase::GetInstance(), this);
    int rc = automation_->Load();
    XLOG_INFO("ZarniGatewayCore loaded categories and triggers (%d %s)", rc, ZarniResultText(rc));
    // The load result is only logged; the IPC connection and the published pointer go ahead even
    // when Load failed.
    automation_->ConnectToIPC();
    automation_ptr_ = automation_.get();
}

void ZarniGatewayCore::StopAutomation()
{
    // Cleared before ownership moves, so lookups through the plain pointer stop finding the engine
    // before it is stopped.
    automation_ptr_ = nullptr;
    std::unique_ptr<ZarniAutomation> automation;
    {
        Guard guard(entry_mutex_);
        automation = std::move(automation_);
    }
    if (automation) {
        // Stop runs outside entry_mutex_, and the engine is destroyed when this local goes out of
        // scope.
        automation->Stop();
    }
}

bool ZarniGatewayCore::IsSubDeviceBelongToCategory(int category_id, const std::string& product_id,
                                                   const std::string& mac_hex)
{
    ZarniAutomation* automation = GetAutomation();
    // With no engine the answer is false; the id is cast to unsigned, so a negative id becomes a
    // large value.
    return automation &&
           automation->IsSubDeviceBelongToCategory(static_cast<unsigned>(category_id), product_id, mac_hex);
}

int ZarniGatewayCore::ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                              const XDeviceDataPoint& points)
{
    if (IsGatewaySelf(product_id, mac)) {
        // report is false and time 0, so the gateway's own values are not synced to the cloud; the
        // application callback and PTP still hear of them.
        return SetGatewayDataPoint(points, false, 0);
    }
    return sub_devices_.ExecuteDeviceDataPoints(product_id, mac, points);
}

int ZarniGatewayCore::ExecuteCategoryProductDataPoints(unsigned category_id,
                                                       const std::map<std::string, XDeviceDataPoint>& products)
{
    return sub_devices_.ExecuteCategoryProductDataPoints(static_cast<int>(category_id), products);
}

bool ZarniGatewayCore::HasSubDevice(const std::string& product_id, const std::string& mac)
{
    DevicePtr device;
    return sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac, &device) != 0;
}

std::vector<IAutomationHost::DeviceId> ZarniGatewayCore::ListSubDevices()
{
    std::vector<DeviceId> devices;
    for (const DevicePtr& device : sub_devices_.GetSubDevices()) {
        devices.push_back({device->GetMacHex(), device->GetProductID()});
    }
    return devices;
}

// A non-null first is taken as a ZarniSubDevice. Otherwise only a third equal to this gateway
// describes the gateway, and any other case returns false with device and points left untouched.
bool ZarniGatewayCore::DescribeEventDevice(void* first, void* third, EventDevice& device, XDeviceDataPoint& points)
{
    if (first) {
        auto* sub_device = static_cast<ZarniSubDevice*>(first);
        device.product_id = sub_device->GetProductID();
        device.mac = sub_device->GetMacHex();
        device.has_points = true;
        points = sub_device->CopyDataPoints();
        return true;
    }
    if (third != static_cast<void*>(this)) {
        return false;
    }
    // The gateway's identity and datapoints are copied under entry_mutex_.
    Guard guard(entry_mutex_);
    device.product_id = GetProductID();
    device.mac = GetMacHex();
    device.has_points = true;
    points = GetDeviceDataPoint();
    return true;
}
