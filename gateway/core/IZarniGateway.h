#pragma once

#include <cstdint>
#include <string>

#include "IZarniGatewayCallback.h"
#include "ZarniCore_DataPoint.h"
#include "ZarniCore_Device.h"

// What the facade and the application reach of the gateway core.
class IZarniGateway {
public:
    virtual void SetZarniGatewayCallback(IZarniGatewayCallback* callback) = 0;
    // Stores the values unless already applied, reports them to the cloud
    // and announces them (event 2). 0, or -1 for a null list.
    virtual int SetZarniGatewayDatapoint(const _tagZarniCore_DataPoint* points, bool applied, int64_t time_ms) = 0;
    // Sets datapoints of the sub-device with the record's product id and MAC
    // through its plug-in.
    virtual int SetZarniGatewaySubDeviceDatapoint(const ZarniCore_Device* device,
                                                  const _tagZarniCore_DataPoint* points) = 0;
    virtual int SetZarniGatewaySubDevicesSyncNoPush(bool on, const char* product_id, const char* mac) = 0;
    // A plug-in's "/device/sync" or "/devices" document: the entries that
    // can be read are handled. 0; ZARNI_ERR_MALFORMED when some entries were
    // left out; ZARNI_ERR_BAD_ARGUMENT when no device list could be read.
    virtual int SetZarniGatewayPTPSyncString(const std::string& text) = 0;
    virtual int SetZarniGatewayPTPDevicesString(const std::string& text) = 0;

protected:
    virtual ~IZarniGateway() = default;
};
