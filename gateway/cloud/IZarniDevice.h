/*
 * Declares what the gateway core calls on its cloud device: attach its callback, send reports,
 * request time and log switching, and sync datapoints.
 */
#pragma once

#include <cstdint>

#include "IZarniDeviceCallback.h"

// The cloud device as the gateway core uses it.
class IZarniDevice {
public:
    virtual void SetZarniDeviceCallback(IZarniDeviceCallback* callback) = 0;
    virtual int ReportFirmwareUpgrade(int device_id, int firmware_type, int old_version, int new_version) = 0;
    virtual int GetCloudServerTime(int device_id) = 0;
    virtual int SetCloudLogSwitch(int device_id) = 0;
    virtual int SyncDataPoint(const _tagZarniCore_DataPoint* points, uint64_t time_ms) = 0;

protected:
    // Protected, so no caller can delete the device through this interface.
    virtual ~IZarniDevice() = default;
};
