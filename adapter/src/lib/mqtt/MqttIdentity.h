#pragma once

#include <string>

// Who the adapter is on the gateway's local broker and where it publishes
// its keep-alives: fixed when the gateway link is set up.
struct MqttIdentity {
    std::string brokerAddr;
    std::string clientId;
    std::string userName;
    std::string password;
    std::string willTopic;
    std::string heartbeatTopic;
    std::string ptpoBase;
    std::string gwId;
};
