#pragma once

// The gateway's own device identity (ZarniBaseDevice) as its cloud client
// reaches it: connection states and the gateway's own tickets. Called on the
// MQTT library's callback thread.
class IZarniDeviceHooks {
public:
    // An eZarniCloudState; cause is the library's text for a lost
    // connection, null otherwise.
    virtual void OnCloudStateCallback(int state, const char* cause) = 0;
    // An eZarniCore_DeviceTicketEvent on a ZarniCore_DeviceTicket record.
    virtual int OnDeviceTicketEventCallback(int event, void* record) = 0;

protected:
    virtual ~IZarniDeviceHooks() = default;
};
