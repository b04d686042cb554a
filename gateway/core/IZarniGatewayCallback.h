#pragma once

#include <string>

#include "ZarniCore_DataPoint.h"

// The application as the gateway core reports to it. Calls come on the
// core's threads (message centre, cloud client, plug-in IPC) and must not
// call back into the core while waiting on another thread.
class IZarniGatewayCallback {
public:
    // A gateway datapoint was set from outside; the list is valid during the
    // call only.
    virtual void OnGatewayDatapointUpdate(const _tagZarniCore_DataPoint* points) = 0;
    virtual void OnGatewaySubDeviceDatapointUpdate(const std::string& product_id, const unsigned char* mac,
                                                   int mac_length, const _tagZarniCore_DataPoint* point) = 0;
    virtual void OnGatewayOptEvent(int kind) = 0;
    // Null product and MAC ask about every sub-device.
    virtual void OnGatewaySubDeviceSyncNoPushGet(const char* product_id, const char* mac) = 0;
    virtual void OnGatewayEvent(int code, const char* text) = 0;
    virtual ~IZarniGatewayCallback() = default;
};
