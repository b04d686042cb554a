#pragma once

#include <string>

#include "FakeGatewayCore.h"
#include "RecordingSubDeviceHost.h"
#include "ZarniSubDeviceManager.h"

// The gateway core as far as sub-devices go: the cloud fake of the cloud
// tests, with a sub-device manager behind it that gets the sub-devices'
// share of the cloud client's calls, and a record of what the sub-devices
// ask of the core. The plug-in takes every set unless told otherwise.
class SubDeviceGateway : public FakeGatewayCore, public RecordingSubDeviceHost {
public:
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

    // The gateway's identity is its own.
    int GetGatewayDeviceID() const override { return GetDeviceID(); }
    std::string GetGatewayDeviceClientID() const override { return GetDeviceClientID(); }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return GetDeviceClient(); }

private:
    ZarniSubDeviceManager::DevicePtr SubDevice(int device_id);
    ZarniSubDeviceManager manager_;
};
