#pragma once

#include <string>

// What the product manager needs of a device (the gateway or a sub-device).
// It is read only during the call that hands the device over: requests in
// flight keep copies, so a device may go while its answers are still due.
class IProductDevice {
public:
    virtual std::string GetProductID() const = 0;
    virtual std::string GetMacHex() const = 0;
    // Empty before activation.
    virtual std::string GetDeviceKey() const = 0;
    virtual int GetDeviceID() const = 0;
    // The name as stored, confirmed by the cloud or not.
    virtual std::string GetDeviceNameForInit() const = 0;
    virtual bool IsDeviceNameCloudInit() const = 0;
    virtual bool IsDeviceNameUpdateing() const = 0;
    // Set when a name update starts; the device clears it on event 5.
    virtual void SetDeviceNameUpdateing(bool updating) = 0;

protected:
    virtual ~IProductDevice() = default;
};
