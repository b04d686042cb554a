#pragma once

#include <string>

class XDeviceDataPoint;
class ZarniProductManager;
class ZarniSubDeviceManager;

// The gateway's identity as the scene engine link sends it and as the
// platform's scene token request needs it.
struct SEPGatewayIdentity {
    std::string product_id;
    std::string mac_hex;
    int device_id = 0;
    std::string device_key;
    std::string certification_id;
    std::string certification_key;
};

// What the scene engine link asks of the gateway core, which implements it.
// Called on the local broker's delivery thread, the event publishers'
// threads and the core's second loop; the core answers without waiting on
// any of them.
class ISEPClientNotifyCallback {
public:
    virtual SEPGatewayIdentity GetSEPGatewayIdentity() const = 0;
    virtual bool IsSEPGatewayOnline() const = 0;
    // True when an event's device argument is the core itself (the gateway's
    // own datapoint update), not a sub-device.
    virtual bool IsSEPGatewaySelf(const void* device) const = 0;
    virtual XDeviceDataPoint CopySEPGatewayDataPoints() const = 0;
    // Null while the core has none.
    virtual ZarniSubDeviceManager* GetSEPSubDeviceManager() = 0;
    virtual ZarniProductManager* GetSEPProductManager() = 0;

protected:
    virtual ~ISEPClientNotifyCallback() = default;
};
