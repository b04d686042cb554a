#pragma once

#include <string>

// What the gateway link reports; called on the MQTT library's thread.
class QN_SDKCallbackHandler {
public:
    virtual void onCloudConnect() = 0;
    virtual void onCloudDisConnect() = 0;
    virtual void onCloudMsgRecv(const std::string& payload, const std::string& topic) = 0;

protected:
    ~QN_SDKCallbackHandler() = default;
};
