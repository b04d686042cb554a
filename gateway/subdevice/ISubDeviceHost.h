#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class XDeviceDataPoint;
class ZarniDeviceClient;
class ZarniProductManager;
class ZarniSubDevice;

// What a sub-device and its manager need of the gateway core, which lives
// in a higher layer and implements this. Calls come from the core's, the
// plug-in's, the cloud's and the local threads; none of them is made while
// the manager's list lock is held.
//
// A local app is named by its own 8-byte session id as raw bytes.
class ISubDeviceHost {
public:
    // The gateway's platform device id, 0 before activation.
    virtual int GetGatewayDeviceID() const = 0;
    virtual bool IsGatewayOnline() const = 0;
    virtual std::string GetGatewayDeviceClientID() const = 0;
    // The gateway's cloud device client; null when there is none yet.
    virtual ZarniDeviceClient* GetCloudDeviceClient() const = 0;
    // Null when templates, names and firmware are not to be asked for.
    virtual ZarniProductManager* GetProductManager() const = 0;
    // 1: a sub-device's serial number is its MAC.
    virtual int GetSNuseMAC() const = 0;
    // 1: devices stay when their plug-in goes.
    virtual int GetDevNoBndPTP() const = 0;
    // The automation store's answer whether the device is in the category.
    virtual bool IsSubDeviceBelongToCategory(int category_id, const std::string& product_id,
                                             const std::string& mac_hex) = 0;

    // Posts 0x10016 (activation retry) or 0x10019 (online retry) to the
    // core's messenger with the device as p1, after delay_ms.
    virtual void PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device,
                                      int delay_ms) = 0;
    // Hands a datapoint set to the device's plug-in; 0 when it took it.
    virtual int SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points) = 0;
    virtual int OnSubDeviceFirmwareCheckResult(ZarniSubDevice& device, uint16_t message_id, const char* text) = 0;
    virtual int OnSubDeviceFirmwareReportResult(ZarniSubDevice& device, uint16_t message_id,
                                                const char* text) = 0;

    // Local apps. A session whose app is gone is skipped.
    virtual bool IsLocalAppConnected(const std::string& app_session_id) = 0;
    virtual int GetLocalAppProtocolVersion(const std::string& app_session_id) = 0;
    // app_session_id is null when the state goes to no app in particular.
    virtual void OnSyncDeviceState(const std::string* app_session_id, const std::string& mac_hex,
                                   const std::string& product_id, int state) = 0;
    virtual void OnSyncOptResult(const std::string* app_session_id, const std::string& mac_hex,
                                 const std::string& product_id, int type, int code, const std::string& text) = 0;
    // Publishes a finished "subdevice/operation/result" payload to that app
    // with QoS 0.
    virtual int PublishToLocalApp(const std::string& app_session_id, const std::vector<unsigned char>& payload) = 0;

protected:
    virtual ~ISubDeviceHost() = default;
};
