#pragma once

// The local (MQTT-SN) side of the gateway's device, which lives in a higher
// layer and is attached by the core when it exists.
class IZarniLocalDeviceSide {
public:
    virtual int LocalDeviceStart() = 0;
    virtual int LocalDeviceStop() = 0;
    // Publishes on a topic template holding "{session_id}" to every local
    // session; 0 when there is none.
    virtual int PublishSessionTopic(const char* topic_template, int qos, const void* data, int length) = 0;

protected:
    virtual ~IZarniLocalDeviceSide() = default;
};
