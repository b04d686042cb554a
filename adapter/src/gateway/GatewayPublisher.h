#pragma once

#include <json/json.h>

#include <string>

// Publication of a JSON message to the gateway on the local broker.
class GatewayPublisher {
public:
    // 0 when the publication started, -1 otherwise.
    virtual int publishToGateway(const std::string& topic, const Json::Value& message) = 0;

protected:
    ~GatewayPublisher() = default;
};
