#pragma once

#include <atomic>
#include <string>

#include "IProductDevice.h"

// A device as the product manager sees it, with plain fields for the test to
// set. Header only: it needs gw_product, which only the product tests link.
class FakeProductDevice : public IProductDevice {
public:
    FakeProductDevice(std::string product_id, std::string mac_hex, std::string device_key = "", int device_id = 0)
        : productId(std::move(product_id)), macHex(std::move(mac_hex)), deviceKey(std::move(device_key)),
          deviceId(device_id)
    {
    }

    std::string GetProductID() const override { return productId; }
    std::string GetMacHex() const override { return macHex; }
    std::string GetDeviceKey() const override { return deviceKey; }
    int GetDeviceID() const override { return deviceId; }
    std::string GetDeviceNameForInit() const override { return name; }
    bool IsDeviceNameCloudInit() const override { return nameCloudInit; }
    bool IsDeviceNameUpdateing() const override { return updating; }
    void SetDeviceNameUpdateing(bool value) override { updating = value; }

    std::string productId;
    std::string macHex;
    std::string deviceKey;
    int deviceId;
    std::string name;
    bool nameCloudInit = false;
    std::atomic<bool> updating{false};
};
