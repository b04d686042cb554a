#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeGatewayCore.h"
#include "ISubDeviceHost.h"
#include "XDeviceDataPoint.h"
#include "ZarniSubDeviceManager.h"

// The gateway core as far as sub-devices go: the cloud fake of the cloud
// tests, with a sub-device manager behind it that gets the sub-devices'
// share of the cloud client's calls, and a record of what the sub-devices
// ask of the core. The plug-in takes every set unless told otherwise.
class SubDeviceGateway : public FakeGatewayCore, public ISubDeviceHost {
public:
    struct Posted {
        int message;
        std::string mac;
    };

    SubDeviceGateway();
    ~SubDeviceGateway() override;

    ZarniSubDeviceManager& Manager() { return manager_; }

    // FakeGatewayCore
    void OnCloudStateCallback(int state, const char* cause) override;
    int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result) override;
    int OnInterfaceDeviceOnline(int result, int device_id) override;
    int OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length) override;
    int OnInterfaceDeviceDataPointGet(ZarniCore_Device* device) override;
    int OnInterfaceDeviceProbe(ZarniCore_Device* device) override;
    int OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q) override;

    // ISubDeviceHost
    int GetGatewayDeviceID() const override { return GetDeviceID(); }
    bool IsGatewayOnline() const override { return online_; }
    std::string GetGatewayDeviceClientID() const override { return GetDeviceClientID(); }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return GetDeviceClient(); }
    ZarniProductManager* GetProductManager() const override { return nullptr; }
    int GetSNuseMAC() const override { return 0; }
    int GetDevNoBndPTP() const override { return 0; }
    bool IsSubDeviceBelongToCategory(int, const std::string&, const std::string&) override { return false; }
    void PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms) override;
    int SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points) override;
    int OnSubDeviceFirmwareCheckResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }
    int OnSubDeviceFirmwareReportResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }
    bool IsLocalAppConnected(const std::string&) override { return false; }
    int GetLocalAppProtocolVersion(const std::string&) override { return 0; }
    void OnSyncDeviceState(const std::string*, const std::string&, const std::string&, int) override {}
    void OnSyncOptResult(const std::string*, const std::string&, const std::string&, int, int,
                         const std::string&) override
    {
    }
    int PublishToLocalApp(const std::string&, const std::vector<unsigned char>&) override { return 0; }

    std::atomic<int> pluginResult{0};
    // Read under Lock() or after WaitFor.
    std::vector<Posted> posted;
    std::vector<XDeviceDataPoint> pluginSets;

private:
    ZarniSubDeviceManager::DevicePtr SubDevice(int device_id);

    std::atomic<bool> online_{false};
    ZarniSubDeviceManager manager_;
};
