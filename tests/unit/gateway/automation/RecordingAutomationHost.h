#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IAutomationHost.h"
#include "XDeviceDataPoint.h"

// The gateway core as the automations see it: a list of sub-devices the test
// sets, members by category, and a record of every datapoint set asked of it.
class RecordingAutomationHost : public IAutomationHost {
public:
    struct Set {
        std::string product_id;
        std::string mac;
        unsigned category = 0;
        std::string json;
    };

    int ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                const XDeviceDataPoint& points) override;
    int ExecuteCategoryProductDataPoints(unsigned category_id,
                                         const std::map<std::string, XDeviceDataPoint>& products) override;
    bool HasSubDevice(const std::string& product_id, const std::string& mac) override;
    std::vector<DeviceId> ListSubDevices() override;
    bool DescribeEventDevice(void* first, void* third, EventDevice& device, XDeviceDataPoint& points) override;

    std::vector<Set> Sets();
    // The MAC of each device set, in order.
    std::vector<std::string> SetMacs();

    std::mutex mutex;
    std::vector<DeviceId> devices;
    std::map<unsigned, std::vector<DeviceId>> members;

private:
    std::vector<Set> sets_;
};
