#pragma once

#include <map>
#include <string>
#include <vector>

class XDeviceDataPoint;

// What the automations need of the gateway core: setting datapoints on
// devices, and the sub-devices' identities. Implemented by the core.
//
// Called without any automation lock held, from the thread that runs an
// automation (the automation thread for the engine's requests, the thread
// of an app request otherwise) and from the event centre's publisher.
class IAutomationHost {
public:
    struct DeviceId {
        std::string mac;
        std::string product_id;
    };
    // The device of a datapoint event (event 2): a copy of its datapoints,
    // or has_points false for a device without a datapoint set.
    struct EventDevice {
        std::string product_id;
        std::string mac;
        bool has_points = false;
    };

    // The gateway's own when product and MAC are the gateway's, else the
    // sub-device's: 0 once handed to its plug-in, 1 for no such device, or
    // the refusal.
    virtual int ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                        const XDeviceDataPoint& points) = 0;
    // 0, or ZARNI_ERR_NO_DEVICE_IN_CATEGORY when the category has no member.
    virtual int ExecuteCategoryProductDataPoints(unsigned category_id,
                                                 const std::map<std::string, XDeviceDataPoint>& products) = 0;
    virtual bool HasSubDevice(const std::string& product_id, const std::string& mac) = 0;
    // Every sub-device, in the sub-device manager's order.
    virtual std::vector<DeviceId> ListSubDevices() = 0;
    // The event's first argument, or its third when the first is null; false
    // when the event names no device this host knows.
    virtual bool DescribeEventDevice(void* first, void* third, EventDevice& device, XDeviceDataPoint& points) = 0;

protected:
    virtual ~IAutomationHost() = default;
};
