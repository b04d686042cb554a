#pragma once

class IZarniLocalApp;
class IZarniLocalDeviceCallback;

// The apps of the local device side, as the core reaches them.
class IZarniLocalDevice {
public:
    virtual void SetLocalDeviceCallback(IZarniLocalDeviceCallback* callback) = 0;
    virtual IZarniLocalApp* FindLocalAppBySessionID(const char* session_id, int length) = 0;
    virtual int GetLocalAppCount() = 0;
    virtual IZarniLocalApp* GetLocalAppByIndex(unsigned index) = 0;

protected:
    virtual ~IZarniLocalDevice() = default;
};
