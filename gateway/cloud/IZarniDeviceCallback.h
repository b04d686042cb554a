#pragma once

#include "ZarniCore_Device.h"

// The gateway core as the cloud device client reaches it. Every call comes
// on the MQTT library's callback thread and must not block on the network.
class IZarniDeviceCallback {
public:
    // One call per record of an activation result, the gateway's and those
    // of sub-devices alike.
    virtual int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result) = 0;
    // The online result of any device this client brought online.
    virtual int OnInterfaceDeviceOnline(int result, int device_id) = 0;
    virtual int OnInterfaceDeviceOffline(int result, int device_id) = 0;
    // A cloud datapoint set: the set payload after the message id (flag
    // byte first, at least one byte). The result goes back to the platform
    // in one byte.
    virtual int OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length) = 0;
    // A datapoint set from the local side, for the gateway when gateway is
    // true.
    virtual int OnInterfaceDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points) = 0;
    // A read or a probe of the record's device: the receiver fills the
    // record's response; the result goes back in one byte.
    virtual int OnInterfaceDeviceDataPointGet(ZarniCore_Device* device) = 0;
    virtual int OnInterfaceDeviceProbe(ZarniCore_Device* device) = 0;
    // Tickets of sub-devices: p is a ZarniCore_DeviceTicket, q is null.
    virtual int OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q) = 0;
    // Whatever this client does not handle itself: the envelope's type and
    // the body after it.
    virtual int OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                                  int length) = 0;
    // Events 4 (platform time), 5 (kick-off) and 7 (scenes).
    virtual int OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event) = 0;
    // Event 1: a firmware upgrade is available for the device type.
    virtual int OnInterfaceDeviceUpgradeEvent(int device_type) = 0;

protected:
    virtual ~IZarniDeviceCallback() = default;
};
