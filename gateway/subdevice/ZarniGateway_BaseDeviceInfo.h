#pragma once

#include <string>

// How the automation store names a sub-device.
struct ZarniGateway_BaseDeviceInfo {
    std::string productId;
    std::string mac;
};
