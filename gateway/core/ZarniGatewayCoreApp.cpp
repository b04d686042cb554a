/*
 * Entry points the application calls on the gateway core: setting datapoints on a sub-device found
 * by product id and MAC, switching sync-without-push on one or many sub-devices, and loading PTP
 * sync or device-list text. Text input goes through ReadApplicationDocument, which refuses it on a
 * slave and otherwise parses it. A PTPMessageParser reader then splits it into records and skipped
 * entries. The records are applied with SyncDevices or AddListedDevices, and
 * ApplicationEntriesResult turns the skipped entries into the return code.
 */
#include "ZarniGatewayCore.h"

#include <json/json.h>

#include "PTPMessageParser.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniSubDevice.h"

// The application's reach into the sub-devices.

int ZarniGatewayCore::SetZarniGatewaySubDeviceDatapoint(const ZarniCore_Device* device,
                                                        const _tagZarniCore_DataPoint* points)
{
    // The MAC length must be positive, but a product id length of zero is accepted and gives an
    // empty product id.
    if (!device || !points || !device->mac || device->macLength <= 0 || !device->productId ||
        device->productIdLength < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    const std::string mac = ZarniCore_Utils::GetMacHex(device->mac, device->macLength);
    const std::string product_id(device->productId, static_cast<size_t>(device->productIdLength));
    DevicePtr sub_device;
    if (!sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac, &sub_device)) {
        XLOG_WARN("ZarniGatewayCore no sub-device %s:%s for the application's datapoints", product_id.c_str(),
                  mac.c_str());
        // Returns 1, not ZARNI_ERR_BAD_ARGUMENT, so a caller can tell an unknown sub-device from
        // malformed arguments.
        return 1;
    }
    return sub_device->OnDeviceDataPointSet(points);
}

int ZarniGatewayCore::SetZarniGatewaySubDevicesSyncNoPush(bool on, const char* product_id, const char* mac)
{
    XLOG_INFO("ZarniGatewayCore SetZarniGatewaySubDevicesSyncNoPush %s,PID:%s", on ? "true" : "false",
              product_id ? product_id : "");
    // A non-empty mac targets a single sub-device, and a null product id is searched as an empty
    // one; the result is 0 whether or not a device was found.
    if (mac && *mac) {
        DevicePtr device;
        if (sub_devices_.FindSubDeviceByProductIDAndMac(product_id ? product_id : "", mac, &device)) {
            device->SetSyncNoPush(on);
            XLOG_INFO("%s SUBDEVICE SetPushAlarm:%d", device->toString().c_str(), on ? 1 : 0);
        }
        return 0;
    }
    // Without a mac the two directions differ: on sets every sub-device whatever product_id is,
    // while off clears only devices whose product id equals product_id, and none when product_id
    // is null.
    for (const DevicePtr& device : sub_devices_.GetSubDevices()) {
        if (on) {
            device->SetSyncNoPush(true);
            XLOG_INFO("%s SUBDEVICE SetSyncNoPush:%d", device->toString().c_str(), 1);
        } else if (product_id && device->GetProductID() == product_id) {
            device->SetSyncNoPush(false);
            XLOG_INFO("%s SUBDEVICE SetSyncPush:%d", device->toString().c_str(), 0);
        }
    }
    return 0;
}

bool ZarniGatewayCore::ReadApplicationDocument(const std::string& text, Json::Value& document) const
{
    // A slave refuses all application text, so both text setters return ZARNI_ERR_BAD_ARGUMENT
    // there.
    if (IsSlave()) {
        return false;
    }
    std::string error;
    if (!PTPMessageParser::ParseDocument(text.data(), text.size(), document, error)) {
        XLOG_WARN("%s refused the application's plug-in text: %s", toString().c_str(), error.c_str());
        return false;
    }
    return true;
}

int ZarniGatewayCore::ApplicationEntriesResult(const char* what, const std::vector<std::string>& skipped) const
{
    for (const std::string& fault : skipped) {
        XLOG_WARN("%s skipped an entry of the application's %s: %s", toString().c_str(), what, fault.c_str());
    }
    // For example, four entries with one bad: the three good ones are already applied, yet the
    // result is ZARNI_ERR_MALFORMED after each fault is logged.
    return skipped.empty() ? 0 : ZARNI_ERR_MALFORMED;
}

int ZarniGatewayCore::SetZarniGatewayPTPSyncString(const std::string& text)
{
    Json::Value document;
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    if (!ReadApplicationDocument(text, document) ||
        !PTPMessageParser::ReadDeviceSync(document, devices, skipped, error)) {
        // error is filled only by the reader, so it is empty when the text itself failed to parse;
        // ReadApplicationDocument has logged that error already.
        XLOG_WARN("%s refused the application's sync %s", toString().c_str(), error.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // The records are applied before the result is computed, so readable entries take effect even
    // when the call reports malformed input.
    SyncDevices("", devices);
    return ApplicationEntriesResult("sync", skipped);
}

int ZarniGatewayCore::SetZarniGatewayPTPDevicesString(const std::string& text)
{
    Json::Value document;
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    if (!ReadApplicationDocument(text, document) ||
        !PTPMessageParser::ReadDeviceList(document, devices, skipped, error)) {
        XLOG_WARN("%s refused the application's device list %s", toString().c_str(), error.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    AddListedDevices("", devices);
    return ApplicationEntriesResult("device list", skipped);
}
